returns <- diff(log(EuStockMarkets))[, c("DAX", "CAC")]

test_that("a tail chi-plot is the chi-plot of its quadrant, rows mapped back", {
  x <- as.vector(returns[, "DAX"])
  y <- as.vector(returns[, "CAC"])
  quadrants <- list(upper = which(x > median(x) & y > median(y)),
                    lower = which(x < median(x) & y < median(y)))
  for (tail in names(quadrants)) {
    rows <- quadrants[[tail]]
    cp <- chiplot(x, y, tail = tail)
    subset <- chiplot(x[rows], y[rows])
    expect_identical(cp$index, rows[subset$index])
    expect_identical(cp$lambda, subset$lambda)
    expect_identical(cp$chi, subset$chi)
    expect_identical(attr(cp, "n", exact = TRUE), length(rows))
    expect_identical(attr(cp, "tail", exact = TRUE), tail)
  }
  expect_identical(attr(chiplot(x, y), "tail", exact = TRUE), "none")
})

test_that("the medians are those of the complete pairs; incomplete pairs are in no tail", {
  x <- c(1, 2, 3, 4, 5, 6, 7, 8, 100, NA, 9)
  y <- c(1, 2, 3, 4, 5, 6, 7, 8, NA, 100, 9)
  # Complete pairs 1..8 and 11: both medians are 5; ties with the median
  # are in neither tail.
  cp <- chiplot(x, y, tail = "upper")
  expect_identical(attr(cp, "n", exact = TRUE), 4L)
  expect_identical(cp$index, chiplot(c(6, 7, 8, 9), c(6, 7, 8, 9))$index + 5L)
  expect_identical(attr(chiplot(x, y, tail = "lower"), "n", exact = TRUE), 4L)
  expect_error(chiplot(1:3, 3:1, tail = "upper"),
               "The upper tail of 'x' and 'y' holds 0 observations; a chi-plot needs at least two.",
               fixed = TRUE)
})

test_that("print, summary and plot say which tail it is", {
  cp <- chiplot(returns, tail = "lower")
  expect_output(print(cp), "^Lower-tail chi-plot of DAX and CAC: 640 of the 647 observations below both medians kept")
  expect_output(print(summary(cp)), "^Lower-tail chi-plot of DAX and CAC")
  expect_output(print(cp[1:2, ]), "^Lower-tail chi-plot")
  expect_identical(brenzel:::chiplot_title("upper"), "Upper-tail chi-plot")
  expect_identical(brenzel:::chiplot_title("none"), "Chi-plot")
  expect_draws_invisibly(list(function() plot(cp)), "chiplot")
})

test_that("the permutation test of a tail tests that tail and says so", {
  cp <- chiplot(returns, tail = "upper")
  set.seed(2)
  test <- chiplot_test(returns, B = 19, tail = "upper", statistic = "meansq")
  expect_identical(unname(test$statistic),
                   attr(cp, "n", exact = TRUE) * mean(cp$chi^2))
  expect_identical(test$data.name,
                   "returns, upper tail (observations above the medians of both variables)")
})
