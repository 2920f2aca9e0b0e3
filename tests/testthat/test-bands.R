test_that("a simulated band holds the quantiles of |chi| of independent chi-plots", {
  set.seed(8)
  band <- chiplot_band(30, level = c(0.99, 0.8, 0.9), B = 50)
  expect_s3_class(band, c("chiplot_band", "data.frame"), exact = TRUE)
  expect_true(withVisible(chiplot_band(30, B = 1))$visible)
  expect_identical(band$level, c(0.8, 0.9, 0.99))
  expect_identical(attr(band, "n"), 30L)
  expect_identical(attr(band, "B"), 50L)
  expect_identical(attr(band, "type"), "pointwise")
  expect_identical(band$c, band$limit * sqrt(30))
  # The same draws by hand: chi-plots of 1:n against a permutation.
  set.seed(8)
  draws <- unlist(lapply(brenzel:::run_replicates(50, function(i)
    abs(.Call(brenzel:::C_chivals2, 1:30, sample.int(30))$chi)), identity))
  expect_identical(band$limit,
                   unname(quantile(draws, c(0.8, 0.9, 0.99), type = 1)))
  # The share of the simulated points outside, at most 1 - level.
  expect_identical(band$share, vapply(band$limit, function(l) mean(draws > l), 0))
  expect_true(all(band$share <= 1 - band$level))
  expect_output(print(band), "pointwise control band for chi-plots of n = 30")

  set.seed(8)
  whole <- chiplot_band(30, level = c(0.5, 0.9), B = 50, type = "simultaneous")
  set.seed(8)
  maxima <- vapply(brenzel:::run_replicates(50, function(i)
    max(abs(.Call(brenzel:::C_chivals2, 1:30, sample.int(30))$chi), 0)), identity, 0)
  expect_identical(whole$limit, unname(quantile(maxima, c(0.5, 0.9), type = 1)))
  # Its share is that of single points, far below 1 - level.
  expect_identical(whole$share, vapply(whole$limit, function(l) mean(draws > l), 0))
  expect_output(print(whole), "lies inside with probability 'level'")
  # A whole chi-plot needs a wider band than its single points.
  expect_true(all(whole$limit > chiplot_band(30, c(0.5, 0.9), B = 50)$limit))
})

test_that("bands widen with the level: simulated, tabulated and Fisher-Switzer", {
  set.seed(9)
  for (type in c("pointwise", "simultaneous")) {
    band <- chiplot_band(60, level = c(0.5, 0.8, 0.9, 0.95, 0.99), B = 100,
                         type = type)
    expect_false(is.unsorted(band$limit, strictly = TRUE), label = type)
  }
  table <- brenzel:::simulated_band_table
  for (n in unique(table$n)) {
    c <- table$c[table$n == n][order(table$level[table$n == n])]
    expect_false(is.unsorted(c), label = sprintf("table at n = %d", n))
  }
  fs <- brenzel:::band_limits("fisher-switzer", c(0.99, 0.9, 0.95), 100, NULL)
  expect_identical(fs$c, c(1.54, 1.78, 2.18))
})

test_that("band = \"simulated\" reads the table, interpolating in log n", {
  table <- brenzel:::simulated_band_table
  at_95 <- table[table$level == 0.95, ]
  on_grid <- brenzel:::band_limits("simulated", 0.95, 200, NULL)
  expect_identical(on_grid$c, at_95$c[at_95$n == 200])
  expect_identical(on_grid$limit, on_grid$c / sqrt(200))
  expect_identical(attr(on_grid, "label"), "simulated pointwise band")
  between <- brenzel:::band_limits("simulated", 0.95, 350, NULL)$c
  lower <- at_95$c[at_95$n == 300]
  upper <- at_95$c[at_95$n == 400]
  weight <- (log(350) - log(300)) / (log(400) - log(300))
  expect_equal(between, lower + weight * (upper - lower))
  beyond <- brenzel:::band_limits("simulated", 0.95, 1e6, NULL)$c
  expect_identical(beyond, at_95$c[at_95$n == max(at_95$n)])
  # Every n below 30 is in the table: none is interpolated.
  expect_true(all(5:29 %in% at_95$n))
})

test_that("each band carries the share of independent points measured outside it", {
  table <- brenzel:::simulated_band_table
  fs_table <- brenzel:::fisher_switzer_share_table
  simulated <- brenzel:::band_limits("simulated", c(0.9, 0.95), 200, NULL)
  expect_identical(simulated$expected,
                   table$expected[table$n == 200 & table$level %in% c(0.9, 0.95)])
  fs <- brenzel:::band_limits("fisher-switzer", c(0.9, 0.95, 0.99), 200, NULL)
  expect_identical(fs$expected, fs_table$expected[fs_table$n == 200])
  expect_identical(attr(fs, "label"), "Fisher-Switzer band (asymptotic)")
  # Between tabulated n, interpolated in log n like the constants.
  at_95 <- fs_table[fs_table$level == 0.95, ]
  weight <- (log(350) - log(300)) / (log(400) - log(300))
  expect_equal(brenzel:::band_limits("fisher-switzer", 0.95, 350, NULL)$expected,
               at_95$expected[at_95$n == 300] +
                 weight * (at_95$expected[at_95$n == 400] - at_95$expected[at_95$n == 300]))
  # The simulated band leaves 1 - level outside once chi takes many values;
  # Fisher and Switzer's leaves more at every n.
  large <- table$n >= 30
  expect_lt(max(abs(table$expected[large] - (1 - table$level[large]))), 0.002)
  expect_true(all(fs_table$expected[fs_table$n >= 30] >
                    1 - fs_table$level[fs_table$n >= 30]))
})

test_that("plot() and summary() of a chi-plot use the band they are given", {
  cp <- chiplot(faithful$eruptions[1:60], faithful$waiting[1:60])
  set.seed(10)
  band <- chiplot_band(60, level = c(0.9, 0.99), B = 30, type = "simultaneous")
  s <- summary(cp, band = band)
  expect_identical(s$band$level, c(0.9, 0.99))
  expect_identical(s$band$limit, band$limit)
  expect_identical(s$band$outside,
                   vapply(band$limit, function(l) sum(abs(cp$chi) > l), 1L))
  expect_identical(s$band$expected, band$share)
  expect_identical(s$band_type, "simultaneous")
  expect_output(print(s), "share of single points of independent variables outside this simultaneous band")
  expect_identical(summary(cp, level = 0.99, band = band)$band$level, 0.99)
  simulated <- summary(cp, band = "simulated", level = c(0.8, 0.975))
  expect_identical(simulated$band$expected,
                   brenzel:::band_limits("simulated", c(0.8, 0.975), 60, NULL)$expected)
  expect_output(print(simulated), "simulated pointwise band")
  expect_draws_invisibly(list(
    function() plot(cp, band = band),
    function() plot(cp, band = "simulated", level = c(0.9, 0.99))
  ), "chiplot")
})

test_that("band arguments are checked with messages naming them", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  set.seed(1)
  small <- chiplot_band(50, B = 5)
  cases <- list(
    list(quote(chiplot_band(4)), "'n' must be a whole number of at least 5."),
    list(quote(chiplot_band(50.5)), "'n' must be a whole number of at least 5."),
    list(quote(chiplot_band(50, B = 0)), "'B' must be a whole number of at least 1."),
    list(quote(chiplot_band(50, level = 1)),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(chiplot_band(50, type = "both")),
         "'type' must be \"pointwise\" or \"simultaneous\"."),
    list(quote(plot(cp, band = "bootstrap")),
         "'band' must be \"fisher-switzer\", \"simulated\" or a band from chiplot_band()."),
    list(quote(summary(cp, band = small)),
         "'band' was simulated for n = 50 observations, but the chi-plot has n = 272; use chiplot_band(272)."),
    list(quote(summary(chiplot(1:50, 50:1), band = small, level = 0.9)),
         "'level' must be one or more of the levels of 'band': 0.95."),
    list(quote(plot(cp, band = "simulated", level = 0.96)),
         "'level' must be one or more of 0.80, 0.85, 0.90, 0.95, 0.975, 0.99 and 0.995, the levels of the table of simulated bands; chiplot_band(n, level) simulates a band at any level; 0.96 is not.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("summary() prints beside each band the share measured for it, by default the simulated band's", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  set.seed(12)
  object <- chiplot_band(272, level = c(0.9, 0.95), B = 20)
  for (band in list("simulated", "fisher-switzer", object)) {
    s <- summary(cp, level = c(0.9, 0.95), band = band)
    limits <- brenzel:::band_limits(band, c(0.9, 0.95), 272, NULL)
    expect_identical(s$band$expected, limits$expected)
    expect_identical(s$band$limit, limits$limit)
    expect_identical(s$band_label, attr(limits, "label"))
    printed <- capture.output(print(s))
    for (share in sprintf("%.1f%%", 100 * limits$expected)) {
      expect_true(any(grepl(share, printed, fixed = TRUE)), label = share)
    }
  }
  default <- summary(cp)
  expect_identical(default$band_label, "simulated pointwise band")
  expect_identical(default$band$limit,
                   brenzel:::band_limits("simulated", 0.95, 272, NULL)$limit)
  expect_output(print(summary(cp, band = "fisher-switzer")),
                "Fisher-Switzer band \\(asymptotic\\)")
  expect_identical(brenzel:::chiplot_coords(cp, 0.95, "simulated", FALSE, NULL)$lines,
                   brenzel:::band_limits("simulated", 0.95, 272, NULL))
  expect_identical(formals(plot.chiplot)$band, "simulated")
  expect_identical(formals(brenzel:::autoplot.chiplot)$band, "simulated")
  expect_identical(formals(summary.chiplot)$band, "simulated")
})

test_that("a damaged band is named as such by every method and by the plots that take it", {
  set.seed(13)
  band <- chiplot_band(50, B = 5)
  cp <- chiplot(1:50, c(2:50, 1))
  no_n <- band
  attr(no_n, "n") <- NULL
  # A missing 'n' must not be matched by 'names'.
  no_type <- band
  attr(no_type, "type") <- "both"
  no_share <- band[c("level", "c", "limit")]
  class(no_share) <- class(band)
  attr(no_share, "n") <- 50L
  attr(no_share, "B") <- 5L
  attr(no_share, "type") <- "pointwise"
  cases <- list(
    list(no_n, "its attribute 'n', the number of observations, is missing"),
    list(no_type, "its attribute 'type' is not \"pointwise\" or \"simultaneous\""),
    list(no_share, "its columns are not 'level', 'c', 'limit' and 'share'"))
  for (case in cases) {
    expect_error(print(case[[1]]), paste0(
      "'x' is not a valid control band: ", case[[2]],
      ". chiplot_band(n) simulates a new one."), fixed = TRUE)
    expect_error(summary(cp, band = case[[1]]), paste0(
      "'band' is not a valid control band: ", case[[2]]), fixed = TRUE)
    expect_error(plot(cp, band = case[[1]]), "'band' is not a valid control band",
                 fixed = TRUE)
  }
})
