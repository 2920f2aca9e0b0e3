test_that("chiplot_test() returns an htest with its fields", {
  set.seed(1)
  test <- chiplot_test(faithful$eruptions, faithful$waiting, B = 99, statistic = "meansq")
  expect_s3_class(test, c("chiplot_test", "htest"), exact = TRUE)
  # Returned visibly, so that a call at the prompt prints it.
  expect_true(withVisible(chiplot_test(1:10, 10:1, B = 1, statistic = "meansq"))$visible)
  expect_identical(test$null, "permute")
  expect_named(test$statistic, "n mean(chi^2)")
  expect_identical(test$parameter, c(n = 272L, B = 99L))
  expect_identical(test$data.name, "faithful$eruptions and faithful$waiting")
  # The method names the test, not the data, so that tidied rows of
  # several tests line up; the effect size is the strength chipairs()
  # gives the pair, with R's word for a one-sided alternative.
  expect_identical(test$method,
                   "Chi-plot permutation test of independence (mean squared chi)")
  expect_identical(test$alternative, "greater")
  expect_identical(test$estimate, c(strength = chipairs(faithful)$summary$strength))
  expect_identical(test$null.value, c(strength = 0))
  expect_length(test$replicates, 99L)
  # The statistic is n mean(chi^2) of the chi-plot itself.
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  expect_equal(unname(test$statistic), 272 * mean(cp$chi^2))
  # Old Faithful is strongly dependent: no permutation comes near.
  expect_identical(test$p.value, 1 / 100)
  expect_output(print(test), "p-value = 0.01")
  # print() adds the Monte Carlo standard error sqrt(p (1 - p) / B) = 0.01.
  expect_output(print(test),
                "Monte Carlo standard error of the p-value: 0.01 (B = 99)",
                fixed = TRUE)

  outside <- chiplot_test(iris[c("Sepal.Length", "Sepal.Width")], B = 19,
                          statistic = "outside", level = 0.9)
  cp <- chiplot(iris[c("Sepal.Length", "Sepal.Width")])
  expect_named(outside$statistic, "share outside 90% band")
  expect_identical(unname(outside$statistic),
                   mean(abs(cp$chi) > 1.54 / sqrt(150)))
  expect_identical(outside$data.name, 'iris[c("Sepal.Length", "Sepal.Width")]')
})

# All 120 permutations of 1:5, one per row.
permutations_of <- function(v) {
  if (length(v) <= 1L) return(matrix(v, 1L))
  do.call(rbind, lapply(seq_along(v), function(k)
    cbind(v[k], permutations_of(v[-k]))))
}

test_that("the p-value is (1 + #{T_b >= T}) / (B + 1) on a case enumerated by hand", {
  # With n = 5 and x = 1:5, only the observation in the middle of both x
  # and y is kept (|lambda| < 1/4 needs both shares at 1/2), that is when
  # y[3] = 3 (probability 1/5). Its chi is c - 1, where c counts how many
  # of y[1], y[2] are 1 or 2, so T = 5 chi^2 is 5 for c = 0 or 2 (4 + 4 of
  # the 24 orders of the other values) and 0 otherwise, or when nothing is
  # kept: P(T = 5) = (1/5) (8/24) = 1/15.
  all_y <- permutations_of(1:5)
  exact <- apply(all_y, 1L, function(y)
    unname(suppressWarnings(chiplot_test(1:5, y, B = 1, statistic = "meansq"))$statistic))
  # Nothing kept (y[3] != 3, 96 of the 120 orders): no statistic.
  expect_identical(sum(is.na(exact)), 96L)
  expect_identical(sort(unique(exact[!is.na(exact)])), c(0, 5))
  expect_identical(sum(exact == 5, na.rm = TRUE), 8L)

  set.seed(7)
  test <- chiplot_test(1:5, 1:5, B = 2999, statistic = "meansq")
  expect_identical(unname(test$statistic), 5)
  expect_true(all(test$replicates %in% c(0, 5)))
  at_least <- sum(test$replicates >= 5)
  expect_identical(test$p.value, (1 + at_least) / 3000)
  # at_least is binomial(2999, 1/15): mean 199.9, sd 13.7.
  expect_lt(abs(at_least - 2999 / 15), 4 * sqrt(2999 / 15 * 14 / 15))

  # T = 0 (kept with chi = 0): every permutation is at least as large, so
  # p = 1 whatever B.
  expect_identical(chiplot_test(1:5, c(1, 4, 3, 2, 5), B = 9, statistic = "meansq")$p.value, 1)
})

# The value of `expr` and the messages of all the warnings it gave.
with_warnings <- function(expr) {
  messages <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

test_that("a chi-plot that keeps no point gives no p-value and says why", {
  cases <- list(
    list(quote(chiplot_test(1:4, c(2, 1, 4, 3), B = 9, statistic = "meansq")),
         "'x' and 'y' have only 4 complete pairs, too few for the chi-plot to keep more than a point or two"),
    list(quote(chiplot_test(1:5, c(3, 1, 2, 5, 4), B = 9, statistic = "meansq")),
         "'x' and 'y' have only 5 complete pairs, too few"),
    # The lower quadrant of the stack loss data holds 5 observations.
    list(quote(chiplot_test(stackloss$Air.Flow, stackloss$stack.loss,
                            tail = "lower", B = 9)),
         "The lower tail of 'x' and 'y' holds only 5 observations, too few"),
    list(quote(chiplot_test(1:20, rep(2, 20), B = 9, statistic = "meansq")),
         "The chi-plot of 'x' and 'y' keeps no point, so the test has nothing to go on and the p-value is NA."))
  for (case in cases) {
    result <- with_warnings(eval(case[[1]]))
    test <- result$value
    expect_identical(test$p.value, NA_real_, label = deparse(case[[1]]))
    expect_identical(unname(test$statistic), NA_real_)
    expect_length(test$replicates, 0L)
    expect_true(any(grepl(case[[2]], result$warnings, fixed = TRUE)),
                label = deparse(case[[1]]))
    expect_output(print(test), "p-value = NA")
  }
  # The constant variable also says so.
  constant <- with_warnings(chiplot_test(1:20, rep(2, 20), B = 9, statistic = "meansq"))
  expect_match(constant$warnings[1],
               "'y' is constant, so no observation lies below another in it")
})

test_that("the same seed gives the same test, sequentially and on two workers", {
  x <- airquality$Ozone
  y <- airquality$Temp
  set.seed(11)
  first <- chiplot_test(x, y, B = 49, statistic = "outside")
  set.seed(11)
  again <- chiplot_test(x, y, B = 49, statistic = "outside")
  expect_identical(again, first)
  parallel <- with_two_workers({
    set.seed(11)
    chiplot_test(x, y, B = 49, statistic = "outside")
  })
  expect_identical(parallel$replicates, first$replicates)
  expect_identical(parallel$p.value, first$p.value)
})

test_that("a constant column of a data frame is named in the warning", {
  result <- with_warnings(chiplot_test(data.frame(a = 0, b = 1:5), B = 9, statistic = "meansq"))
  expect_match(result$warnings[1], "column 'a' of 'x' is constant")
})

test_that("chiplot_test() rejects bad arguments with messages naming them", {
  cases <- list(
    list(quote(chiplot_test(1:10, 10:1, B = 0)),
         "'B' must be a whole number of at least 1."),
    list(quote(chiplot_test(1:10, 10:1, B = 2.5)),
         "'B' must be a whole number of at least 1."),
    list(quote(chiplot_test(1:10, 10:1, statistic = "outside", level = 0.8)),
         "'level' must be one or more of 0.90, 0.95 and 0.99, the levels for which Fisher and Switzer give the control band; 0.8 is not."),
    list(quote(chiplot_test(1:10, 10:1, statistic = "outside", level = c(0.9, 0.99))),
         "'level' must be a single level for the test: 0.90, 0.95 or 0.99."),
    # Checked also where the statistic does not use it.
    list(quote(chiplot_test(1:10, 10:1, level = NA)),
         "'level' must be a single level for the test: 0.90, 0.95 or 0.99."),
    list(quote(chiplot_test(1:10, 10:1, level = 0.5)),
         "'level' must be one or more of 0.90, 0.95 and 0.99, the levels for which Fisher and Switzer give the control band; 0.5 is not."),
    list(quote(chiplot_test(1:10, 10:1, null = "bootstrap")),
         "'null' must be \"permute\" or \"shift\"."),
    list(quote(chiplot_test(letters, 1:26)),
         "'x' must be a numeric vector, not a character vector."),
    list(quote(chiplot_test(c(1, NA), c(NA, 2))),
         "'x' and 'y' must have at least two complete pairs; they have 0."),
    list(quote(chiplot_test(1:3, 1:4)), "'x' and 'y' must have the same length")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("a replicate built from the caller's variables runs on workers", {
  # The replicate must carry its data, not a promise that points back into
  # an environment the workers do not have (here the global one).
  assign("brenzel_test_y", c(3, 1, 2, 5, 4), envir = globalenv())
  values <- tryCatch(with_two_workers(eval(quote(
    brenzel:::run_replicates(4, brenzel:::chiplot_permutation(
      1:5, brenzel_test_y, function(chi) length(chi)))), globalenv())),
    finally = rm("brenzel_test_y", envir = globalenv()))
  expect_length(values, 4L)
})

test_that("a shift turns y round by a lag of 1 to n - 1", {
  n <- 7L
  rotations <- lapply(1:(n - 1L), function(lag) c((lag + 1L):n, seq_len(lag)))
  set.seed(14)
  draws <- brenzel:::run_replicates(300, function(i) brenzel:::null_draw(1:n, "shift"))
  lags <- vapply(draws, function(d) {
    hit <- which(vapply(rotations, identical, TRUE, d))
    if (length(hit)) hit else NA_integer_
  }, 1L)
  expect_false(anyNA(lags))
  expect_setequal(unique(lags), 1:(n - 1L))
})

test_that("null = \"shift\" tests against circular shifts of y, of the whole series for a tail", {
  x <- as.numeric(EuStockMarkets[1:200, "DAX"])
  y <- as.numeric(EuStockMarkets[1:200, "FTSE"])
  statistic_of <- function(x, y) {
    chi <- .Call(brenzel:::C_chivals2, x, y)$chi
    if (length(chi)) length(x) * mean(chi^2) else 0
  }
  set.seed(15)
  test <- chiplot_test(x, y, B = 25, null = "shift", statistic = "meansq")
  # 25 distinct lags of the 199, drawn in the session.
  set.seed(15)
  lags <- sample.int(199L, 25L)
  shift <- function(v, lag) v[(seq_along(v) + lag - 1L) %% 200L + 1L]
  by_hand <- vapply(lags, function(lag) statistic_of(x, shift(y, lag)), 0)
  expect_identical(test$replicates, by_hand)
  expect_identical(test$null, "shift")
  expect_match(test$method, "^Chi-plot circular-shift test")

  set.seed(16)
  lower <- chiplot_test(x, y, B = 25, null = "shift", tail = "lower",
                        statistic = "meansq")
  set.seed(16)
  by_hand <- vapply(sample.int(199L, 25L), function(lag) {
    shifted <- shift(y, lag)
    rows <- x < median(x) & shifted < median(shifted)
    statistic_of(x[rows], shifted[rows])
  }, 0)
  expect_identical(lower$replicates, by_hand)
})

test_that("a damaged test result is named as such by print()", {
  set.seed(17)
  test <- chiplot_test(faithful$eruptions, faithful$waiting, B = 19, statistic = "meansq")
  broken <- test
  broken$parameter <- NULL
  expect_error(print(broken), paste(
    "'x' is not a valid chi-plot test: its element 'parameter' does not",
    "hold the number of replicates B, a whole number of at least 1."),
    fixed = TRUE, class = "brenzel_error_damaged")
})

test_that("a replicate is the statistic of the reordered pair, bit for bit", {
  # The replicates compute once what every reordering shares (ranks, the
  # order of x, the band's limit) and reorder the rest; they must give the
  # values of the plain statistic of (x, y[rows]) exactly. Ties or missing
  # values in y take the sorting path of the neighbour view, distinct
  # values its placing path; three pairs keep no point in some views.
  set.seed(3)
  pairs <- list(
    distinct = list(x = stats::rnorm(40), y = stats::rnorm(40)),
    tied = list(x = round(stats::rnorm(40)), y = round(stats::rnorm(40))),
    named = list(x = c(a = 1, b = 3, c = 2, d = 5, e = 4), y = c(2, 1, 4, 3, 5)),
    missing = list(x = c(4, NA, 1, 3, 2, 6, 5, 8, 7), y = c(9, 2, 4, NA, 1, 3, 7, 5, 6)),
    three = list(x = c(1, 2, 3), y = c(3, 1, 2)),
    two = list(x = c(1, 2), y = c(2, 1)))
  for (name in names(pairs)) {
    x <- pairs[[name]]$x
    y <- pairs[[name]]$y
    n <- length(x)
    orders <- list(sample.int(n), rev(seq_len(n)), seq_len(n) %% n + 1L)
    for (statistic in brenzel:::test_statistics) {
      plain <- brenzel:::pair_test_statistic(statistic, 0.9)
      reordered <- brenzel:::reordered_test_statistic(statistic, 0.9, x, y)
      for (rows in orders) {
        expect_identical(reordered(rows), plain(x, y[rows]),
                         label = paste(name, statistic))
      }
    }
  }
  # The replicates themselves: the same draws as null_draw() and shift_by().
  x <- pairs$tied$x
  y <- pairs$tied$y
  for (lags in list(NULL, c(3L, 39L, 1L))) {
    plain <- brenzel:::chiplot_null_replicate(
      x, y, brenzel:::pair_test_statistic("strength", 0.95),
      if (is.null(lags)) "permute" else "shift", "none", lags, rep(NA_real_, 4L))
    reordered <- brenzel:::chiplot_reordered_replicate(
      brenzel:::reordered_test_statistic("strength", 0.95, x, y), 40L, lags,
      rep(NA_real_, 4L))
    set.seed(9)
    expected <- lapply(1:3, plain)
    set.seed(9)
    expect_identical(lapply(1:3, reordered), expected)
  }
})
