chivals2 <- function(x, y) .Call(brenzel:::C_chivals2, x, y)

test_that("worked examples come out bit for bit", {
  expect_identical(chivals2(1:5 + 0, 1:5 + 0),
                   list(lambda = 0, chi = 1, index = 3L))
  expect_identical(chivals2(as.double(1:9), as.double(9:1)),
                   list(lambda = c(-0.25, -0.0625, 0, -0.0625, -0.25),
                        chi = rep(-1, 5), index = 3:7))
  expect_identical(chivals2(as.double(1:9), as.double(1:9)),
                   list(lambda = c(0.25, 0.0625, 0, 0.0625, 0.25),
                        chi = rep(1, 5), index = 3:7))
  # Observation 2 lies exactly on the threshold; 3 falls below it by rounding.
  # Its chi, 0.9999999999999999, is written as 1 - 2^-53: R parses decimal
  # literals in long double, which valgrind runs in double, and there the
  # literal would read as 1.
  expect_identical(chivals2(as.double(1:4), as.double(1:4)),
                   list(lambda = 0.11111111111111106, chi = 1 - 2^-53,
                        index = 3L))
  # Tied x values count each other.
  expect_identical(chivals2(c(1, 1, 2, 3, 4, 5, 6, 7, 8), as.double(1:9)),
                   chivals2(as.double(1:9), as.double(1:9)))
})

test_that("a missing value is never counted nor kept", {
  res <- chivals2(c(1, 2, 3, 4, NaN, 6, 7, 8, 9), as.double(1:9))
  expect_identical(res$index, c(3L, 4L, 6L, 7L))
  expect_identical(res$lambda, c(0.25, 0.0625, 0.0625, 0.25))
  expect_identical(res$chi[3], 0.1875 / sqrt(0.05859375))
  expect_identical(chivals2(c(1, 2, 3, 4, NA, 6, 7, 8, 9), 1:9), res)
})

test_that("an empty result keeps its names and types", {
  empty <- list(lambda = numeric(0), chi = numeric(0), index = integer(0))
  expect_identical(chivals2(c(1, 2), c(2, 1)), empty)
  expect_identical(chivals2(c(1, 2, 3), c(3, 1, 2)), empty)
  expect_identical(chivals2(rep(1, 10), 1:10), empty)
})

test_that("integer and logical input equals the same double values", {
  x <- c(3L, 1L, 4L, 1L, 5L, 9L, 2L, 6L, 5L, 3L, 5L)
  y <- c(2L, 7L, 1L, 8L, 2L, 8L, 1L, 8L, 2L, 8L, 4L)
  expect_identical(chivals2(x, y), chivals2(as.double(x), as.double(y)))
  l <- c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, FALSE)
  expect_identical(chivals2(l, 1:7), chivals2(as.double(l), as.double(1:7)))
})

test_that("the length checks give their messages, the first winning", {
  cases <- list(
    list(numeric(0), numeric(0), "need at least two observations"),
    list(1, 1, "need at least two observations"),
    list(1, c(1, 2), "'x' and 'y' must have the same length"),
    list(c(1, 2), 1, "'x' and 'y' must have the same length"),
    list(1, numeric(0), "'x' and 'y' must have the same length"),
    list(1:5, 1:6, "'x' and 'y' must have the same length")
  )
  for (case in cases) {
    expect_error(chivals2(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  }
})

test_that("R refuses a wrong argument count and calls by name", {
  expect_error(.Call(brenzel:::C_chivals2, 1:5), "argument")
  expect_error(.Call(brenzel:::C_chivals2, 1:5, 1:5, 1:5), "argument")
  expect_error(.Call("C_chivals2", 1:5, 1:5, PACKAGE = "brenzel"))
})

test_that("real data agree bit for bit with the plain R reference", {
  # faithful is full of ties; airquality has NA in Ozone and Solar.R.
  expect_identical(chivals2(faithful$eruptions, faithful$waiting),
                   reference_chivals2(faithful$eruptions, faithful$waiting))
  expect_identical(chivals2(airquality$Ozone, airquality$Temp),
                   reference_chivals2(airquality$Ozone, airquality$Temp))
  expect_identical(chivals2(airquality$Solar.R, airquality$Ozone),
                   reference_chivals2(airquality$Solar.R, airquality$Ozone))
  expect_identical(chivals2(iris$Sepal.Length, -iris$Petal.Width),
                   reference_chivals2(iris$Sepal.Length, -iris$Petal.Width))
})
