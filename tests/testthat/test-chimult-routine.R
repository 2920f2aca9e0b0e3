chimult_routine <- function(X, D) .Call(brenzel:::C_chimult, X, D)

worked_X <- matrix(c(1.0, -1.0, 2.0, 0.5, 0.3, 0.2, -0.4, 1.0, -2.0, 1.0, 0.5, 0.1), 4)

test_that("the worked example comes out bit for bit", {
  expect_identical(chimult_routine(worked_X, c(1L, 2L)),
                   c(-1.154700538379251, -1.154700538379251, 1.154700538379251, 0))
})

test_that("the checks on 'X' and 'D' give their messages in order", {
  m4 <- matrix(rnorm(20), 5, 4)
  cases <- list(
    list(1:10, 1L, "'X' must be a matrix"),
    list(data.frame(a = 1:3, b = 4:6), c(1L, 1L), "'X' must be a matrix"),
    list(array(1:24, c(2, 3, 4)), 3L, "'X' must be a matrix"),
    list(NULL, 1L, "'X' must be a matrix"),
    list(m4, 0L, "all block sizes in 'D' must be positive"),
    list(m4, NA, "all block sizes in 'D' must be positive"),
    list(m4, c(2, NA, 2), "all block sizes in 'D' must be positive"),
    list(m4, c(-1L, 5L), "all block sizes in 'D' must be positive"),
    list(m4, c(2L, 3L), "block sizes in 'D' must sum to the number of columns"),
    list(m4, integer(0), "block sizes in 'D' must sum to the number of columns"),
    # A 32-bit sum would wrap to 0 or to 4 here and wrongly pass.
    list(matrix(0, 5, 0), c(.Machine$integer.max, .Machine$integer.max, 2L),
         "block sizes in 'D' must sum to the number of columns"),
    list(m4, c(.Machine$integer.max, .Machine$integer.max, 6L),
         "block sizes in 'D' must sum to the number of columns")
  )
  for (case in cases) {
    expect_error(chimult_routine(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  }
})

test_that("empty dimensions give defined results", {
  expect_identical(chimult_routine(matrix(0, 0, 3), c(1L, 2L)), numeric(0))
  expect_identical(chimult_routine(matrix(0, 4, 0), integer(0)), rep(-Inf, 4))
  expect_identical(chimult_routine(matrix(0, 0, 0), integer(0)), numeric(0))
  expect_identical(chimult_routine(matrix(c(1, -2), 1), c(1L, 1L)), NaN)
})

test_that("integer and logical 'X' and double 'D' are converted first", {
  Xi <- matrix(c(3L, -1L, 4L, -1L, 5L, -9L, 2L, 6L, -5L, 3L, 5L, -8L), 6)
  expect_identical(chimult_routine(Xi, c(1, 1)),
                   chimult_routine(matrix(as.double(Xi), 6), c(1L, 1L)))
  Xl <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE), 4)
  expect_identical(chimult_routine(Xl, c(1, 1)),
                   chimult_routine(matrix(as.double(Xl), 4), c(1L, 1L)))
})

test_that("the arguments are left unchanged and the result has no attributes", {
  X <- matrix(c(0.5, -1, 2, 0, -0, 3, 1, -2), 4,
              dimnames = list(letters[1:4], c("u", "v")))
  D <- c(a = 1L, b = 1L)
  X_copy <- X + 0
  D_copy <- D + 0L
  res <- chimult_routine(X, D)
  expect_identical(X, X_copy)
  expect_identical(D, D_copy)
  expect_null(attributes(res))
  expect_length(res, 4)
})

test_that("real data agree bit for bit with the plain R reference", {
  iris_centred <- scale(as.matrix(iris[1:4]), scale = FALSE)
  air <- airquality[c("Ozone", "Solar.R", "Wind", "Temp")]
  air_centred <- sweep(as.matrix(air), 2, colMeans(air, na.rm = TRUE))
  cars_centred <- scale(as.matrix(mtcars[c("mpg", "disp", "hp", "wt", "qsec")]),
                        scale = FALSE)
  cases <- list(
    list(iris_centred, c(2L, 2L)),
    list(iris_centred, c(1L, 1L, 1L, 1L)),
    list(iris_centred, 4L),
    list(air_centred, c(2L, 2L)),
    list(air_centred, c(1L, 3L)),
    list(cars_centred, c(1L, 2L, 2L))
  )
  for (case in cases) {
    expect_identical(chimult_routine(case[[1]], case[[2]]),
                     reference_chimult(case[[1]], case[[2]]))
  }
})
