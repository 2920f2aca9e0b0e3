chimult_routine <- function(X, D) .Call(brenzel:::C_chimult, X, D)

iris_centred <- scale(as.matrix(iris[1:4]), scale = FALSE)

test_that("chimult() gives the routine's values on real data", {
  stat <- chimult(iris_centred, D = c(2, 2))
  expect_s3_class(stat, "chimult", exact = TRUE)
  expect_identical(attr(stat, "D"), c(2L, 2L))
  expect_identical(as.vector(stat), chimult_routine(iris_centred, c(2L, 2L)))
  expect_null(names(stat))

  # With na.pass, missing values go to the routine as they are.
  air <- scale(as.matrix(airquality[1:4]))
  expect_identical(as.vector(chimult(air, c(1, 1, 2), na.action = na.pass)),
                   chimult_routine(air, c(1L, 1L, 2L)))

  # Integer and logical matrices.
  counts <- as.integer(warpbreaks$breaks) - 25L
  counts <- cbind(counts, rev(counts))
  expect_identical(typeof(counts), "integer")
  expect_identical(as.vector(chimult(counts)), chimult_routine(counts, c(1L, 1L)))
  flags <- cbind(mtcars$am == 1, mtcars$vs == 1, mtcars$mpg > 20)
  expect_identical(as.vector(chimult(flags, c(1, 2))),
                   chimult_routine(flags, c(1L, 2L)))
})

test_that("a data frame gives the values of its matrix, named by its row names", {
  expect_identical(chimult(as.data.frame(iris_centred), c(2, 2)),
                   chimult(iris_centred, c(2L, 2L)))
  cars <- chimult(mtcars[c("mpg", "hp", "wt")], c(1, 2))
  expect_identical(names(cars), rownames(mtcars))
  expect_identical(unname(as.vector(cars)),
                   chimult_routine(as.matrix(mtcars[c("mpg", "hp", "wt")]), c(1L, 2L)))
})

test_that("by default every column is a block of its own", {
  expect_identical(chimult(iris_centred), chimult(iris_centred, rep(1L, 4)))
  expect_identical(attr(chimult(iris_centred), "D"), rep(1L, 4))
})

test_that("non-finite values are kept and reported", {
  one_row <- chimult(matrix(c(1, -1), 1), c(1, 1))
  expect_identical(as.vector(one_row), NaN)
  one_block <- chimult(iris_centred, 4)
  expect_true(all(is.nan(one_block) | one_block == 0))
  no_blocks <- chimult(matrix(numeric(0), 3, 0), integer(0))
  expect_identical(as.vector(no_blocks), rep(-Inf, 3))
  expect_identical(attr(no_blocks, "D"), integer(0))
  expect_length(chimult(matrix(numeric(0), 0, 2), c(1, 1)), 0)

  expect_output(print(one_row), "non-finite values: 1 \\(NaN 1\\)")
  expect_output(print(no_blocks), "no blocks")
  expect_output(print(no_blocks), "-Inf 3")
})

test_that("R-level errors name the argument; the routine's own pass through", {
  stat <- chimult(iris_centred, c(2, 2))
  cases <- list(
    list(quote(chimult(1:4)),
         "'X' must be a numeric matrix or data frame, not an integer vector."),
    list(quote(chimult(matrix("a", 2, 2))),
         "'X' must be a numeric matrix or data frame, not a character matrix."),
    list(quote(chimult(array(1, c(2, 2, 2)))),
         "'X' must be a numeric matrix or data frame, not a numeric array."),
    list(quote(chimult(list(1, 2))),
         "'X' must be a numeric matrix or data frame, not a list."),
    list(quote(chimult(NULL)),
         "'X' must be a numeric matrix or data frame, not NULL."),
    list(quote(chimult(iris)),
         "'X' must have numeric columns, but column 'Species' (a factor) is not."),
    list(quote(chimult(data.frame(a = 1:2, b = c("x", "y"), c = I(list(1, 2))))),
         "'X' must have numeric columns, but columns 'b' (a character vector) and 'c' (a list) are not."),
    list(quote(chimult(iris_centred, c("2", "2"))),
         "'D' must be a numeric vector of block sizes, not a character vector."),
    list(quote(chimult(iris_centred, factor(c(2, 2)))),
         "'D' must be a numeric vector of block sizes, not a factor."),
    list(quote(chimult(iris_centred, c(TRUE, TRUE))),
         "'D' must be a numeric vector of block sizes, not a logical vector."),
    list(quote(chimult(iris_centred, c(2, NA))), "'D' must not contain missing values."),
    list(quote(chimult(iris_centred, c(1.5, 2.5))),
         "'D' must hold whole numbers of columns, such as c(2, 2)."),
    list(quote(chimult(iris_centred, c(2, Inf))),
         "'D' must hold block sizes within R's integer range."),
    list(quote(chimult(iris_centred, c(2, 3e10))),
         "'D' must hold block sizes within R's integer range."),
    list(quote(chimult(iris_centred, c(2, 3))),
         "block sizes in 'D' must sum to the number of columns"),
    list(quote(chimult(iris_centred, c(-1, 5))),
         "all block sizes in 'D' must be positive"),
    list(quote(chimult(iris_centred, c(0, 4))),
         "all block sizes in 'D' must be positive"),
    list(quote(plot(stat, level = 1)),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(plot(stat, level = c(0.9, NA))),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(plot(stat, level = "0.95")),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(plot(stat, type = "scatter")), "'arg' should be one of")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
  err <- tryCatch(chimult(iris), error = identity)
  expect_identical(conditionCall(err), quote(chimult(iris)))
})

test_that("print() shows the blocks, the range and the first values", {
  stat <- chimult(iris_centred, c(2, 2))
  expect_output(print(stat), "150 observations, 2 blocks of 2 and 2 columns")
  expect_output(print(stat), "finite values: 150")
  expect_output(print(stat, rows = 3), "147 more values")
  expect_output(print(chimult(iris_centred[, 1:2], 2)), "1 block of 2 columns")
  expect_output(expect_invisible(print(stat)))
})

test_that("plot() draws both types to a file and returns its input invisibly", {
  stat <- chimult(iris_centred, c(2, 2))
  # One block: NaN for most rows, 0 for the others.
  some_nan <- chimult(iris_centred, 4)
  expect_true(any(is.nan(some_nan)) && any(is.finite(some_nan)))
  draws <- list(
    function() plot(stat),
    function() plot(stat, level = c(0.95, 0.99), col = as.integer(iris$Species)),
    function() plot(stat, level = NULL, main = "iris", ylim = c(-12, 12)),
    function() plot(stat, type = "qq"),
    function() plot(stat, type = "qq", col = as.integer(iris$Species), pch = 20),
    function() plot(some_nan, col = as.integer(iris$Species)),
    function() plot(some_nan, type = "qq"),
    function() plot(chimult(matrix(numeric(0), 3, 0), integer(0)), type = "qq")
  )
  expect_draws_invisibly(draws, "chimult")
  expect_identical(draw_to_png(function() plot(stat))$value, stat)
})
