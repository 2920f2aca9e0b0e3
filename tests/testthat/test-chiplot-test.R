test_that("chiplot_test() returns an htest with its fields", {
  set.seed(1)
  test <- chiplot_test(faithful$eruptions, faithful$waiting, B = 99)
  expect_s3_class(test, "htest", exact = TRUE)
  expect_named(test$statistic, "n mean(chi^2)")
  expect_identical(test$parameter, c(B = 99L))
  expect_identical(test$data.name, "faithful$eruptions and faithful$waiting")
  expect_match(test$method, "272 complete pairs")
  expect_length(test$replicates, 99L)
  # The statistic is n mean(chi^2) of the chi-plot itself.
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  expect_equal(unname(test$statistic), 272 * mean(cp$chi^2))
  # Old Faithful is strongly dependent: no permutation comes near.
  expect_identical(test$p.value, 1 / 100)
  expect_output(print(test), "p-value = 0.01")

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
    unname(chiplot_test(1:5, y, B = 1)$statistic))
  expect_identical(sort(unique(exact)), c(0, 5))
  expect_identical(mean(exact == 5), 1 / 15)

  set.seed(7)
  test <- chiplot_test(1:5, 1:5, B = 2999)
  expect_identical(unname(test$statistic), 5)
  expect_true(all(test$replicates %in% c(0, 5)))
  at_least <- sum(test$replicates >= 5)
  expect_identical(test$p.value, (1 + at_least) / 3000)
  # at_least is binomial(2999, 1/15): mean 199.9, sd 13.7.
  expect_lt(abs(at_least - 2999 / 15), 4 * sqrt(2999 / 15 * 14 / 15))

  # T = 0 (kept with chi = 0, or nothing kept): every permutation is at
  # least as large, so p = 1 whatever B.
  expect_identical(chiplot_test(1:5, c(1, 4, 3, 2, 5), B = 9)$p.value, 1)
  expect_identical(chiplot_test(1:5, c(3, 1, 2, 5, 4), B = 9)$p.value, 1)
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

test_that("a constant variable warns and tests as no dependence", {
  expect_warning(test <- chiplot_test(1:20, rep(2, 20), B = 9),
                 "'y' is constant, so no observation lies below another in it")
  expect_identical(test$p.value, 1)
  expect_warning(chiplot_test(data.frame(a = 0, b = 1:5), B = 9),
                 "column 'a' of 'x' is constant")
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
         "'level' must be a single level for the test."),
    list(quote(chiplot_test(letters, 1:26)),
         "'x' must be a numeric vector, not a character vector."),
    list(quote(chiplot_test(c(1, NA), c(NA, 2))),
         "'x' and 'y' must have at least two complete pairs."),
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
