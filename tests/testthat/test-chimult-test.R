iris_centred <- scale(as.matrix(iris[1:4]), scale = FALSE)

test_that("chimult_test() returns an htest with the values, replicates and envelope", {
  set.seed(2)
  test <- chimult_test(iris_centred, D = c(2, 2), B = 39)
  expect_s3_class(test, c("chimult_test", "htest"), exact = TRUE)
  expect_true(withVisible(chimult_test(iris_centred, D = c(2, 2), B = 1))$visible)
  values <- chimult(iris_centred, D = c(2, 2))
  expect_identical(test$values, values)
  expect_identical(unname(test$statistic), mean(sort(as.vector(values))^2))
  expect_named(test$statistic, "mean(chimult^2)")
  expect_identical(test$parameter, c(n = 150L, B = 39L))
  expect_identical(test$p.value, (1 + sum(test$replicates >= test$statistic)) / 40)
  expect_identical(test$data.name, "iris_centred (blocks of 2 + 2 columns)")
  expect_identical(test$method,
                   "Block permutation test of independence (mean squared chimult)")
  expect_identical(test$alternative, "greater")
  expect_identical(test$estimate,
                   c("excess mean(chimult^2)" = mean(sort(as.vector(values))^2) -
                       mean(test$replicates)))
  expect_output(print(test), "mean\\(chimult\\^2\\)")
  expect_output(print(test), sprintf(
    "Monte Carlo standard error of the p-value: %s (B = 39)",
    format(sqrt(test$p.value * (1 - test$p.value) / 39), digits = 2)),
    fixed = TRUE)
  expect_identical(test$null, "permute")

  envelope <- test$envelope
  expect_identical(dim(envelope), c(150L, 3L))
  expect_identical(attr(envelope, "level"), 0.95)
  # Order statistics of the permutations: each column increases, and the
  # median lies between the bounds.
  for (column in envelope) expect_false(is.unsorted(column))
  expect_true(all(envelope$lower <= envelope$median &
                    envelope$median <= envelope$upper))
})

test_that("each block after the first is permuted on its own", {
  # Three identical blocks: the first stays, the other two get different
  # row orders, so the permuted data are never all three identical again.
  set.seed(5)
  X <- cbind(a = stats::rnorm(30), b = 0, c = 0)
  X[, "b"] <- X[, "a"]
  X[, "c"] <- X[, "a"]
  replicate <- brenzel:::chimult_permutation(X, c(1L, 1L, 1L))
  # The replicate draws one permutation per later block, in block order.
  set.seed(6)
  draws <- replicate(1)
  set.seed(6)
  first <- sample.int(30)
  second <- sample.int(30)
  expect_false(identical(first, second))
  permuted <- cbind(X[, 1], X[first, 2], X[second, 3])
  expect_identical(draws, sort(.Call(brenzel:::C_chimult, unname(permuted),
                                     c(1L, 1L, 1L))))
})

test_that("the Q-Q plot draws the sorted values against normal quantiles inside the envelope", {
  set.seed(3)
  X <- cbind(stats::rnorm(40), stats::rnorm(40))
  X[c(5, 17), ] <- NA
  test <- chimult_test(X, B = 19)
  points <- brenzel:::qq_envelope_points(test)
  expect_identical(nrow(points), 38L)
  # Each point keeps the name of its value (here, without row names, its
  # place among the values tested).
  expect_identical(points$name, as.character(order(as.vector(test$values))))
  cars <- scale(as.matrix(mtcars[c("mpg", "hp")]))
  named <- chimult_test(cars, B = 5)
  expect_setequal(brenzel:::qq_envelope_points(named)$name, rownames(mtcars))
  expect_identical(points$normal, stats::qnorm(stats::ppoints(38)))
  expect_identical(points$observed, sort(as.vector(test$values)))
  expect_identical(points[c("lower", "median", "upper")],
                   test$envelope[c("lower", "median", "upper")])
  # Quantiles of the k-th smallest value over the permutations that have as
  # many finite values as the data: here (0, 2, 4) and (1, 3, 5).
  envelope <- brenzel:::order_statistic_envelope(
    c(1, 2), list(c(0, 1), c(2, 3), c(4, 5), 9), level = 0.5)
  expect_identical(envelope$lower, c(1, 2))
  expect_identical(envelope$median, c(2, 3))
  expect_identical(envelope$upper, c(3, 4))

  drawn <- draw_to_png(function() plot(test, pch = 20))
  expect_false(drawn$visible)
  expect_s3_class(drawn$value, "chimult_test")
  expect_gt(drawn$size, 0)

  skip_if_not_installed("ggplot2")
  gg <- ggplot2::autoplot(test)
  expect_s3_class(gg, "ggplot")
  expect_identical(gg$data, points)
  built <- ggplot2::ggplot_build(gg)
  expect_identical(built$data[[3]]$y, points$observed)
  expect_identical(built$data[[1]]$ymax, points$upper)
  # The envelope and the median are drawn in colour, not in a grey that a
  # grey panel hides, and the plot keeps the theme in force.
  colours <- brenzel:::envelope_colours()
  expect_identical(unique(built$data[[1]]$fill), colours$fill)
  expect_identical(unique(built$data[[1]]$colour), colours$edge)
  expect_identical(unique(built$data[[2]]$colour), colours$median)
  expect_length(gg$theme, 0L)
})

test_that("the same seed gives the same test, sequentially and on two workers", {
  set.seed(4)
  first <- chimult_test(iris_centred, D = c(1, 3), B = 19)
  parallel <- with_two_workers({
    set.seed(4)
    chimult_test(iris_centred, D = c(1, 3), B = 19)
  })
  expect_identical(parallel, first)
})

test_that("chimult_test() refuses one block and checks its arguments", {
  expect_error(suppressWarnings(chimult_test(matrix(NA_real_, 5, 2), B = 9)),
               "'X' must have at least two complete rows for the test; it has 0.",
               fixed = TRUE)
  expect_error(chimult_test(cbind(c(1, NA, 3), c(NA, 2, 4)), B = 9),
               "'X' must have at least two complete rows for the test; it has 1.",
               fixed = TRUE)
  cases <- list(
    list(quote(chimult_test(iris_centred, null = "swap")),
         "'null' must be \"permute\" or \"shift\"."),
    list(quote(chimult_test(iris_centred, center = 1:3)),
         "'center' must be \"none\", \"median\", \"mean\" or a numeric vector of 4 finite values, one per column of 'X'."),
    list(quote(chimult_test(iris_centred, D = 4)),
         "'D' must have at least two blocks: the test is of independence between blocks."),
    list(quote(chimult_test(iris_centred, B = -1)),
         "'B' must be a whole number of at least 1."),
    list(quote(chimult_test(iris_centred, level = c(0.9, 0.95))),
         "'level' must be a single level for the envelope."),
    list(quote(chimult_test(iris_centred, level = 95)),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(chimult_test(letters)),
         "'X' must be a numeric matrix or data frame, not a character vector.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("null = \"shift\" turns the rows of each later block round by its own lag", {
  set.seed(18)
  X <- cbind(a = stats::rnorm(30), b = stats::rnorm(30), c = stats::rnorm(30))
  replicate <- brenzel:::chimult_null_replicate(X, c(1L, 1L, 1L), "shift")
  set.seed(19)
  draws <- replicate(1)
  set.seed(19)
  second <- brenzel:::null_draw(1:30, "shift")
  third <- brenzel:::null_draw(1:30, "shift")
  # Each is a rotation of the rows by a lag of 1 to 29.
  for (rows in list(second, third)) {
    lag <- rows[1] - 1L
    expect_true(lag >= 1L && lag <= 29L)
    expect_identical(rows, c((lag + 1L):30L, seq_len(lag)))
  }
  moved <- cbind(X[, 1], X[second, 2], X[third, 3])
  expect_identical(draws, sort(.Call(brenzel:::C_chimult, unname(moved),
                                     c(1L, 1L, 1L))))
  set.seed(20)
  test <- chimult_test(X, B = 9, null = "shift")
  expect_identical(test$null, "shift")
  expect_match(test$method, "^Block circular-shift test")
})

test_that("center moves the origin of every comparison, and warns when none is set on one-sided data", {
  X <- as.matrix(iris[1:4])
  medians <- apply(X, 2L, median)
  by_median <- chimult(X, D = c(2, 2), center = "median")
  expect_identical(by_median, chimult(sweep(X, 2L, medians), D = c(2, 2)))
  expect_identical(chimult(X, D = c(2, 2), center = colMeans(X)),
                   chimult(sweep(X, 2L, colMeans(X)), D = c(2, 2)))
  expect_identical(chimult(X, D = c(2, 2), center = "mean"),
                   chimult(X, D = c(2, 2), center = colMeans(X)))
  expect_identical(chimult(~ Sepal.Length + Sepal.Width | Petal.Length + Petal.Width,
                           data = iris, center = "median"), by_median)
  # "none" keeps the routine's values, and says that every comparison in a
  # column on one side of 0 runs the same way.
  expect_warning(raw <- chimult(X, D = c(2, 2)), paste(
    "Columns 'Sepal.Length', 'Sepal.Width', 'Petal.Length' and 'Petal.Width'",
    "of 'X' lie entirely above 0, so every comparison in them runs the same way"),
    fixed = TRUE)
  expect_identical(as.vector(raw), .Call(brenzel:::C_chimult, unname(X), c(2L, 2L)))
  expect_warning(chimult(cbind(a = -(1:5), b = c(-1, 2, -3, 4, 0))),
                 "Column 'a' of 'X' lies entirely at or below 0", fixed = TRUE)
  expect_silent(chimult(scale(X), D = c(2, 2)))
  # Centres come from the complete rows; the incomplete rows stay NA.
  Y <- rbind(X[1:20, ], NA)
  expect_identical(as.vector(chimult(Y, D = c(2, 2), center = "median"))[1:20],
                   as.vector(chimult(sweep(X[1:20, ], 2L, apply(X[1:20, ], 2L, median)),
                                     D = c(2, 2))))
  # chimult_test() tests the values chimult() gives with the same centre.
  set.seed(21)
  test <- chimult_test(X, D = c(2, 2), B = 9, center = "median")
  expect_identical(test$values, by_median)
})

test_that("a damaged test is named as such by print(), plot() and autoplot()", {
  set.seed(22)
  test <- chimult_test(iris_centred, D = c(2, 2), B = 9)
  no_envelope <- test
  no_envelope$envelope <- NULL
  no_level <- test
  attr(no_level$envelope, "level") <- NULL
  cases <- list(
    list(no_envelope, "its element 'envelope' is not a data frame of numeric columns 'lower', 'median' and 'upper'"),
    list(no_level, "the attribute 'level' of its envelope is not a level between 0 and 1"))
  for (case in cases) {
    expect_error(print(case[[1]]), paste0(
      "'x' is not a valid block test: ", case[[2]],
      ". chimult_test() of the data makes a new one."), fixed = TRUE)
    expect_error(plot(case[[1]]), "'x' is not a valid block test",
                 fixed = TRUE)
    skip_if_not_installed("ggplot2")
    expect_error(ggplot2::autoplot(case[[1]]),
                 "'object' is not a valid block test", fixed = TRUE)
  }
})
