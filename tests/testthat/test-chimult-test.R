iris_centred <- scale(as.matrix(iris[1:4]), scale = FALSE)

test_that("chimult_test() returns an htest with the values, replicates and envelope", {
  set.seed(2)
  test <- chimult_test(iris_centred, D = c(2, 2), B = 39)
  expect_s3_class(test, c("chimult_test", "htest"), exact = TRUE)
  values <- chimult(iris_centred, D = c(2, 2))
  expect_identical(test$values, values)
  expect_identical(unname(test$statistic), mean(sort(as.vector(values))^2))
  expect_named(test$statistic, "mean(chimult^2)")
  expect_identical(test$parameter, c(B = 39L))
  expect_identical(test$p.value, (1 + sum(test$replicates >= test$statistic)) / 40)
  expect_identical(test$data.name, "iris_centred (blocks of 2 + 2 columns)")
  expect_match(test$method, "2 blocks of 2 and 2 columns \\(150 complete rows\\)")
  expect_output(print(test), "mean\\(chimult\\^2\\)")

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
  built <- ggplot2::ggplot_build(gg)
  expect_identical(built$data[[3]]$y, points$observed)
  expect_identical(built$data[[1]]$ymax, points$upper)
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
  cases <- list(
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
