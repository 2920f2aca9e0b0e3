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
  centred_cars <- as.data.frame(scale(mtcars[c("mpg", "hp", "wt")], scale = FALSE))
  cars <- chimult(centred_cars, c(1, 2))
  expect_identical(names(cars), rownames(mtcars))
  expect_identical(unname(as.vector(cars)),
                   chimult_routine(as.matrix(centred_cars), c(1L, 2L)))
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
         "'D' must sum to the number of columns of 'X', 4; these sizes sum to 5."),
    list(quote(chimult(iris_centred, c(-1, 5))),
         "'D' must hold block sizes of at least 1 column; -1 is not."),
    list(quote(chimult(iris_centred, c(0, 4))),
         "'D' must hold block sizes of at least 1 column; 0 is not."),
    list(quote(plot(stat, level = 1)),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(plot(stat, level = c(0.9, NA))),
         "'level' must be one or more numbers between 0 and 1, such as 0.95."),
    list(quote(plot(stat, level = "0.95")),
         "'level' must be one or more numbers between 0 and 1, such as 0.95.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
  # match.arg()'s own message, which is R's.
  expect_error(plot(stat, type = "scatter"))
  err <- tryCatch(chimult(iris), error = identity)
  expect_identical(conditionCall(err), quote(chimult(iris)))
})

test_that("print() shows the blocks, the range and the first values", {
  stat <- chimult(iris_centred, c(2, 2))
  expect_output(print(stat), "150 observations, 2 blocks of 2 and 2 columns")
  expect_output(print(stat), "finite values: 150")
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

test_that("print() shows 'rows' values and counts the others", {
  stat <- chimult(iris_centred, c(2, 2))
  # rows, values printed, last line
  cases <- list(
    list(0, 0L, "... 150 more values; as.vector() gives them all"),
    list(3, 3L, "... 147 more values; as.vector() gives them all"),
    list(149L, 149L, "... 1 more value; as.vector() gives them all"),
    list(150, 150L, NULL),
    list(Inf, 150L, NULL)
  )
  for (case in cases) {
    out <- capture.output(print(stat, rows = case[[1]]))
    label <- paste("rows =", case[[1]])
    shown <- unlist(strsplit(trimws(sub("^ *\\[[0-9]+\\]", "", grep("^ *\\[", out, value = TRUE))), " +"))
    expect_length(shown[nzchar(shown)], case[[2]])
    more <- grep("more value", out, value = TRUE)
    if (is.null(case[[3]])) expect_length(more, 0) else expect_identical(more, case[[3]], label = label)
  }
  for (rows in list(2.5, -3, NA, "3")) {
    expect_error(print(stat, rows = rows),
                 "'rows' must be one whole number, 0 or more, such as 10, or Inf to show all.",
                 fixed = TRUE, label = deparse(rows))
  }
})

test_that("a classed matrix or column is converted by its own as.double() method", {
  registerS3method("as.double", "brenzel_reversed", function(x, ...) -unclass(x))
  reversed <- structure(iris_centred, class = "brenzel_reversed")
  expect_identical(as.vector(chimult(reversed, c(2, 2))),
                   chimult_routine(-iris_centred, c(2L, 2L)))
  frame <- as.data.frame(iris_centred)
  frame$Sepal.Width <- structure(frame$Sepal.Width, class = "brenzel_reversed")
  flipped <- iris_centred
  flipped[, "Sepal.Width"] <- -flipped[, "Sepal.Width"]
  expect_identical(as.vector(chimult(frame, c(2, 2))),
                   chimult_routine(flipped, c(2L, 2L)))
})

test_that("a data frame's matrix column counts as its columns, also in 'D'", {
  frame <- data.frame(Sepal.Length = iris_centred[, 1])
  frame$rest <- iris_centred[, 2:4]
  expect_identical(as.vector(chimult(frame, c(2, 2))),
                   chimult_routine(iris_centred, c(2L, 2L)))
  expect_identical(attr(chimult(frame), "D"), rep(1L, 4))
  expect_error(chimult(frame, c(1, 1)), paste(
    "'D' must sum to the number of columns of 'X', 4, where a matrix column",
    "of a data frame counts as several ('rest' counts as 3); these sizes sum to 2."),
    fixed = TRUE)
})

test_that("a damaged statistic is named by the part that is wrong", {
  stat <- chimult(iris_centred, c(2, 2))
  damage <- list(
    list(function(x) { attr(x, "D") <- NULL; x },
         "its attribute 'D', the block sizes, is missing"),
    list(function(x) { attr(x, "D") <- c(0L, 4L); x },
         "its attribute 'D' is not a vector of block sizes of 1 or more"),
    list(function(x) { attr(x, "D") <- c(2, 2); x },
         "its attribute 'D' is not a vector of block sizes of 1 or more"),
    list(function(x) structure(format(unclass(x)), D = c(2L, 2L), class = "chimult"),
         "it is not a plain vector of numbers"),
    list(function(x) { dim(x) <- c(75L, 2L); x }, "it is not a plain vector of numbers")
  )
  for (case in damage) {
    expect_error(print(case[[1]](stat)), sprintf(
      "'x' is not a valid block statistic: %s. chimult() of the data makes a new one.",
      case[[2]]), fixed = TRUE, label = case[[2]])
  }
})

test_that("summary() counts finite values and those beyond 1.96 and 2.58", {
  stat <- brenzel:::new_chimult(c(a = -3, b = -2, c = 0, d = NaN, e = 1, f = 2.5, g = -Inf),
                                c(1L, 2L))
  s <- summary(stat)
  expect_s3_class(s, "summary.chimult")
  expect_identical(s$n, 7L)
  expect_identical(s$finite, 5L)
  expect_identical(s$D, c(1L, 2L))
  expect_identical(s$non_finite, "NaN 1, -Inf 1")
  expect_identical(s$beyond$limit, c(1.96, 2.58))
  expect_identical(s$beyond$outside, c(3L, 1L))
  expect_identical(s$beyond$share, c(3, 1) / 5)
  # The simulated shares for blocks of 1 and 2 columns at the table's
  # smallest n, 10; block sizes the table lacks get the normal shares.
  expect_identical(s$beyond$expected, c(0.0625, 0.0153))
  wide <- brenzel:::new_chimult(c(-3, 0, 2.5), c(5L, 1L))
  expect_identical(summary(wide)$beyond$expected, 2 * pnorm(-c(1.96, 2.58)))
  expect_identical(s$quantiles,
                   c("Min." = -3, "1st Qu." = -2, "Median" = 0, "3rd Qu." = 1, "Max." = 2.5))
  out <- capture.output(print(s))
  expect_identical(out[1:4], c(
    "Multivariate dependence statistic of 7 observations, 2 blocks of 1 and 2 columns",
    "  finite values: 5 (non-finite: NaN 1, -Inf 1)",
    "  beyond +/-1.96: 3 (60.0%; about 6% for independent blocks)",
    "  beyond +/-2.58: 1 (20.0%; about 2% for independent blocks)"))

  none <- summary(chimult(matrix(c(1, -1), 1), c(1, 1)))
  expect_identical(none$finite, 0L)
  expect_true(all(is.na(none$quantiles)))
  expect_output(print(none), "beyond \\+/-1.96: 0 \\(-;")

  # In summary() of a data frame, a chimult column reads as a numeric one.
  table <- summary(data.frame(s = stat))
  expect_match(table[, 1], "Median *: *0", all = FALSE)
  expect_match(table[, 1], "non-finite:2", all = FALSE)
})

test_that("a subset keeps the class and the blocks", {
  stat <- chimult(mtcars[c("mpg", "hp", "wt")], c(1, 2), center = "median")
  for (part in list(stat[1:3], stat[c("Fiat 128", "Valiant")], stat[stat > 0],
                    utils::head(stat, 4))) {
    expect_s3_class(part, "chimult", exact = TRUE)
    expect_identical(attr(part, "D"), c(1L, 2L))
  }
  expect_identical(unclass(stat[2:1]), structure(unclass(stat)[2:1], D = c(1L, 2L)))
  expect_identical(names(stat[c("Fiat 128", "Valiant")]), c("Fiat 128", "Valiant"))
})

test_that("data.frame() and cbind() take the statistic as a column", {
  stat <- chimult(iris_centred, c(2, 2))
  for (frame in list(data.frame(iris[1:2], stat = stat),
                     cbind(iris[1:2], stat = stat))) {
    expect_identical(names(frame), c("Sepal.Length", "Sepal.Width", "stat"))
    expect_identical(frame$stat, stat)
    expect_identical(frame[3:5, ]$stat, stat[3:5])
  }
  alone <- as.data.frame(stat)
  expect_identical(names(alone), "stat")
  expect_identical(alone$stat, stat)
  expect_identical(names(as.data.frame(stat, nm = "s")), "s")
  # Named values become row names.
  cars <- as.data.frame(chimult(mtcars[c("mpg", "wt")], center = "median"))
  expect_identical(row.names(cars), row.names(mtcars))
  expect_output(print(data.frame(iris[1:2], stat = stat)[1:2, ]), "8\\.44")
})
