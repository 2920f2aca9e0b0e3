test_that("the shift null uses every shift once when B reaches n - 1, and distinct lags below", {
  x <- c(2.1, 0.3, 3.7, 1.2, 5.0, 4.4)
  y <- c(1.0, 0.2, 2.5, 0.9, 4.8, 3.1)
  shifted_statistic <- function(lag) {
    moved <- y[(seq_along(y) + lag - 1L) %% 6L + 1L]
    .Call(brenzel:::C_chivals2, x, moved)$chi
  }
  every <- vapply(1:5, function(lag) {
    chi <- shifted_statistic(lag)
    if (length(chi)) 6 * mean(chi^2) else 0
  }, 0)
  cases <- list(
    list(test = chiplot_test(x, y, null = "shift", B = 999,
                             statistic = "meansq"), replicates = every),
    list(test = chimult_test(cbind(x, y), null = "shift", B = 999),
         replicates = NULL))
  for (case in cases) {
    test <- case$test
    expect_identical(test$parameter[["B"]], 5L)
    expect_true(test$exact)
    expect_length(test$replicates, 5L)
    if (!is.null(case$replicates)) {
      expect_identical(test$replicates, case$replicates)
    }
    expect_identical(test$p.value,
                     (1 + sum(test$replicates >= test$statistic - 1e-8)) / 6)
    expect_output(print(test), "every one of the 5 circular shifts")
  }
  # Fewer replicates than shifts: distinct lags, and p on B + 1.
  set.seed(4)
  lags <- brenzel:::shift_lags(40L, 25L)
  expect_false(anyDuplicated(lags) > 0L)
  expect_true(all(lags %in% 1:39))
  set.seed(1)
  some <- chiplot_test(x, y, null = "shift", B = 3, statistic = "meansq")
  expect_false(some$exact)
  expect_true(all(some$replicates %in% every))
  # Several blocks: distinct lag vectors, none that moves nothing.
  set.seed(2)
  vectors <- brenzel:::block_shift_lags(6L, 2L, 20L)
  expect_identical(dim(vectors), c(20L, 2L))
  expect_false(anyDuplicated(vectors) > 0L)
  expect_true(all(rowSums(vectors) > 0L))
  expect_identical(nrow(brenzel:::block_shift_lags(6L, 2L, 999L)), 35L)
})

test_that("a shared null gives an untied pair the p-value of its own permutations, within Monte Carlo error", {
  set.seed(11)
  n <- 40
  x <- rnorm(n)
  d <- data.frame(x, y = 0.25 * x + rnorm(n), z = rnorm(n),
                  tied = round(rnorm(n)))
  cp <- chipairs(d, test = TRUE, B = 1999)
  s <- cp$summary
  expect_identical(cp$tests$null, ifelse(s$y == "tied", "permutation",
                                         "shared"))
  expect_identical(s$p_bh, p.adjust(s$p_value, "BH"))
  expect_identical(s$p_holm, p.adjust(s$p_value, "holm"))
  expect_output(print(cp), "p_bh: Benjamini-Hochberg's, for 6 pairs")
  # The same pair by permutations of its own.
  own <- chiplot_test(d$x, d$y, statistic = "strength", B = 1999)
  shared <- s$p_value[s$x == "x" & s$y == "y"]
  p <- (own$p.value + shared) / 2
  expect_lt(abs(own$p.value - shared), 4 * sqrt(2 * p * (1 - p) / 2000))
  # The shared draws leave the session's random numbers as they were.
  set.seed(3)
  first <- runif(1)
  set.seed(3)
  brenzel:::shared_null_statistics(41L, 50L)
  expect_identical(runif(1), first)
})

test_that("too few permutations for the adjustment are named, with the B that would do", {
  set.seed(5)
  tied <- as.data.frame(matrix(sample(1:4, 30 * 6, replace = TRUE), 30))
  expect_warning(chipairs(tied, test = TRUE, B = 99),
                 "15 of the 15 pairs can have no Holm- or BH-adjusted p-value below 0.15.*B = 299 or more",
                 class = "brenzel_warning_adjustment")
  # Series have only n - 1 shifts, which no B mends.
  expect_warning(chipairs(tied, test = TRUE, B = 99, null = "shift"),
                 "only n - 1 shifts, so no B helps",
                 class = "brenzel_warning_adjustment")
})

test_that("permutations of serial data warn and point to the shift null", {
  set.seed(6)
  ar_x <- arima.sim(list(ar = 0.9), 150)
  ar_y <- arima.sim(list(ar = 0.9), 150)
  expect_warning(chiplot_test(ar_x, ar_y, B = 9), "null = \"shift\"",
                 class = "brenzel_warning_serial")
  # The same series as plain numbers: their rank autocorrelations.
  expect_warning(chiplot_test(as.numeric(ar_x), as.numeric(ar_y), B = 9),
                 "lag-1 autocorrelations 0\\.[89]",
                 class = "brenzel_warning_serial")
  # Independent data, and series tested with shifts, are left alone.
  for (k in 1:20) {
    expect_no_warning(chiplot_test(rnorm(150), rnorm(150), B = 1),
                      class = "brenzel_warning_serial")
  }
  expect_no_warning(chiplot_test(ar_x, ar_y, B = 9, null = "shift"),
                    class = "brenzel_warning_serial")
})

test_that("chipairs(test = TRUE) warns about serial columns, not about iid ones", {
  set.seed(6)
  ar <- cbind(a = arima.sim(list(ar = 0.9), 150), b = arima.sim(list(ar = 0.9), 150),
              c = rnorm(150))
  expect_warning(chipairs(ar, test = TRUE, B = 19), "time series",
                 class = "brenzel_warning_serial")
  expect_warning(chipairs(as.data.frame(ar), test = TRUE, B = 19),
                 "columns 'a' and 'b'", class = "brenzel_warning_serial")
  # One serial column cannot mislead permutations; neither can an explicit
  # null, or no test at all.
  expect_no_warning(chipairs(as.data.frame(ar)[c("a", "c")], test = TRUE, B = 19),
                    class = "brenzel_warning_serial")
  expect_no_warning(chipairs(as.data.frame(ar), test = TRUE, B = 19,
                             null = "permute"), class = "brenzel_warning_serial")
  expect_no_warning(chipairs(ar), class = "brenzel_warning_serial")
  # mtcars is sorted by maker: 'am' and 'gear' follow the order, and
  # 'drat' and 'wt' nearly pass the threshold for two columns, but not
  # the one for eleven.
  expect_no_warning(withCallingHandlers(
    chipairs(mtcars, test = TRUE, B = 19),
    brenzel_warning_adjustment = function(w) invokeRestart("muffleWarning")),
    class = "brenzel_warning_serial")
})

test_that("the neighbour view ranks a noiseless high-frequency sine above noise", {
  set.seed(7)
  x <- runif(300)
  d <- data.frame(x, sine = sin(16 * pi * x), noise = rnorm(300))
  s <- chipairs(d)$summary
  sine <- s$strength[s$x == "x" & s$y == "sine"]
  expect_gt(sine, 0.7)
  expect_gt(sine, max(s$strength[s$y == "noise"]) + 0.5)
  views <- brenzel:::view_excess(brenzel:::view_mean_squares(x, d$sine), 300)
  expect_lt(views[["chi"]], 0.1)
  expect_gt(views[["neighbour_xy"]], 0.5)
  # The test of the strength sees it, and so does the neighbour test.
  p <- vapply(c("strength", "neighbour"), function(statistic)
    chiplot_test(x, d$sine, statistic = statistic, B = 19)$p.value, 0)
  expect_identical(p, c(strength = 1 / 20, neighbour = 1 / 20))
})

test_that("the mean statistic is the size of the mean chi, whichever its sign", {
  set.seed(8)
  x <- rnorm(60)
  y <- x + rnorm(60)
  up <- chiplot_test(x, y, statistic = "mean", B = 19)
  down <- chiplot_test(x, -y, statistic = "mean", B = 19)
  expect_identical(unname(up$statistic), abs(mean(chiplot(x, y)$chi)))
  expect_identical(c(up$p.value, down$p.value), c(1 / 20, 1 / 20))
})

test_that("summary() of a chi-plot of discrete data says its band is for untied data", {
  expect_snapshot({
    summary(chiplot(mtcars$cyl, mtcars$gear))
    summary(chiplot(mtcars$mpg, mtcars$disp))
  })
  expect_true(summary(chipairs(mtcars[c("cyl", "mpg")])$chiplots[[1]])$discrete)
})

test_that("the single-view tests print what they computed", {
  set.seed(9)
  x <- runif(80)
  y <- sin(16 * pi * x) + rnorm(80, sd = 0.3)
  expect_snapshot({
    chiplot_test(x, y, statistic = "neighbour", B = 99)
    chiplot_test(x, y, statistic = "mean", B = 99)
  })
})
