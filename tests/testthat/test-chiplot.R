chiplot_routine <- function(x, y) .Call(brenzel:::C_chivals2, x, y)

expect_values_of_routine <- function(cp, x, y) {
  routine <- chiplot_routine(x, y)
  expect_identical(cp$index, routine$index)
  expect_identical(cp$lambda, routine$lambda)
  expect_identical(cp$chi, routine$chi)
}

test_that("chiplot() gives the routine's values on real data", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  expect_s3_class(cp, c("chiplot", "data.frame"), exact = TRUE)
  expect_named(cp, c("index", "lambda", "chi"))
  expect_identical(attr(cp, "n", exact = TRUE), 272L)
  expect_identical(attr(cp, "varnames"),
                   c("faithful$eruptions", "faithful$waiting"))
  expect_values_of_routine(cp, faithful$eruptions, faithful$waiting)

  # With na.pass, missing values go to the routine as they are; n counts them.
  air <- chiplot(airquality$Solar.R, airquality$Ozone, na.action = na.pass)
  expect_identical(attr(air, "n", exact = TRUE), 153L)
  expect_values_of_routine(air, airquality$Solar.R, airquality$Ozone)
  expect_false(any(air$index %in% which(is.na(airquality$Ozone))))

  # Integer and logical variables.
  expect_values_of_routine(chiplot(airquality$Temp, airquality$Month > 6),
                           airquality$Temp, airquality$Month > 6)
})

test_that("a two-column data frame or matrix gives the same values, with its names", {
  pair <- iris[c("Sepal.Length", "Petal.Width")]
  from_frame <- chiplot(pair)
  expect_identical(attr(from_frame, "varnames"), c("Sepal.Length", "Petal.Width"))
  expect_values_of_routine(from_frame, iris$Sepal.Length, iris$Petal.Width)

  from_matrix <- chiplot(as.matrix(pair))
  expect_identical(as.data.frame(from_matrix), as.data.frame(from_frame))
  expect_identical(attr(from_matrix, "varnames"), attr(from_frame, "varnames"))

  unnamed <- unname(as.matrix(pair))
  expect_identical(attr(chiplot(unnamed), "varnames"),
                   c("unnamed[, 1]", "unnamed[, 2]"))

  # One-column matrices, as scale() returns, count as vectors.
  scaled <- chiplot(scale(iris$Sepal.Length), scale(iris$Petal.Width))
  expect_identical(scaled$index, from_frame$index)
})

test_that("complete cases differ from the data with missing values", {
  pair <- airquality[c("Ozone", "Temp")]
  complete <- na.omit(pair)
  cp <- chiplot(complete)
  expect_identical(attr(cp, "n", exact = TRUE), nrow(complete))
  expect_values_of_routine(cp, complete$Ozone, complete$Temp)

  # The same observations, numbered as rows of the full data, get other
  # values: with the missing rows in, n is larger and every proportion
  # counts them.
  with_missing <- chiplot(pair, na.action = na.pass)
  expect_identical(attr(with_missing, "n", exact = TRUE), 153L)
  rows <- as.integer(row.names(complete))[cp$index]
  shared <- intersect(rows, with_missing$index)
  expect_gt(length(shared), 50L)
  expect_true(all(cp$chi[match(shared, rows)] !=
                    with_missing$chi[match(shared, with_missing$index)]))
})

test_that("an empty chi-plot keeps its columns and can be summarised and drawn", {
  cp <- chiplot(c(1, 2, 3), c(3, 1, 2))
  expect_identical(as.data.frame(cp),
                   data.frame(index = integer(0), lambda = numeric(0),
                              chi = numeric(0)))
  s <- summary(cp)
  expect_identical(s$kept, 0L)
  expect_identical(s$band$outside, 0L)
  expect_output(print(s), "points kept:  0")
  expect_output(print(cp), "0 of 3 observations kept")
  drawn <- draw_to_png(function() plot(cp))
  expect_gt(drawn$size, 0)
})

test_that("R-level errors name the argument; the routine's own pass through", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  cases <- list(
    list(quote(chiplot(letters, 1:26)),
         "'x' must be a numeric vector, not a character vector."),
    list(quote(chiplot(1:3, c("a", "b", "c"))),
         "'y' must be a numeric vector, not a character vector."),
    list(quote(chiplot(iris$Species, 1:150)),
         "'x' must be a numeric vector, not a factor."),
    list(quote(chiplot(list(1, 2, 3), 1:3)),
         "'x' must be a numeric vector, not a list."),
    list(quote(chiplot(iris[1], 1:150)),
         "'x' must be a numeric vector, not a data frame."),
    list(quote(chiplot(Sys.Date() + 1:3, 1:3)),
         "'x' must be a numeric vector, not an object of class 'Date'."),
    list(quote(chiplot(1:3, 1i * 1:3)),
         "'y' must be a numeric vector, not a complex vector."),
    list(quote(chiplot(matrix(1:4, 2), 1:2)),
         "'x' must be a numeric vector or a one-column matrix, not an integer matrix with dimensions 2 x 2."),
    list(quote(chiplot(faithful$waiting)),
         "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not a numeric vector."),
    list(quote(chiplot(matrix(letters[1:4], 2))),
         "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not a character matrix."),
    list(quote(chiplot(list(a = 1:3, b = 1:3))),
         "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not a list."),
    list(quote(chiplot(iris)),
         "'x' must have exactly two columns when 'y' is not given; this data frame has 5."),
    list(quote(chiplot(matrix(1:6, 2))),
         "'x' must have exactly two columns when 'y' is not given; this matrix has 3."),
    list(quote(chiplot(iris[4:5])),
         "'x' must have numeric columns, but column 'Species' (a factor) is not."),
    list(quote(chiplot(data.frame(a = letters[1:3], b = factor(1:3)))),
         "'x' must have numeric columns, but columns 'a' (a character vector) and 'b' (a factor) are not."),
    list(quote(chiplot(1:5, 1:6)), "'x' and 'y' must have the same length"),
    list(quote(chiplot(1, 2)),
         "'x' and 'y' must have at least two complete pairs; they have 1."),
    list(quote(chiplot(data.frame(a = 1, b = 2))),
         "'x' and 'y' must have at least two complete pairs; they have 1."),
    list(quote(plot(cp, level = 0.8, band = "fisher-switzer")),
         "'level' must be one or more of 0.90, 0.95 and 0.99, the levels for which Fisher and Switzer give the control band; 0.8 is not."),
    list(quote(plot(cp, level = c(0.95, NA), band = "fisher-switzer")),
         "'level' must be one or more of 0.90, 0.95 and 0.99."),
    list(quote(summary(cp, level = "0.95", band = "fisher-switzer")),
         "'level' must be one or more of 0.90, 0.95 and 0.99."),
    list(quote(summary(cp, level = numeric(0), band = "fisher-switzer")),
         "'level' must be one or more of 0.90, 0.95 and 0.99.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
  # The user's call is named, not an internal helper.
  err <- tryCatch(chiplot(letters, 1:26), error = identity)
  expect_identical(conditionCall(err), quote(chiplot(letters, 1:26)))
})

test_that("summary() counts the points outside the band at each level", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  s <- summary(cp, level = c(0.99, 0.9, 0.95, 0.9), band = "fisher-switzer")
  expect_s3_class(s, "summary.chiplot")
  expect_identical(s$n, 272L)
  expect_identical(s$kept, nrow(cp))
  # Levels come out once each, innermost band first.
  expect_identical(s$band$level, c(0.9, 0.95, 0.99))
  expect_identical(s$band$c, c(1.54, 1.78, 2.18))
  expect_identical(s$band$expected, brenzel:::band_limits(
    "fisher-switzer", c(0.9, 0.95, 0.99), 272, NULL)$expected)
  expect_identical(s$band$limit, c(1.54, 1.78, 2.18) / sqrt(272))
  expected <- vapply(s$band$limit, function(l) sum(abs(cp$chi) > l), 1L)
  expect_identical(s$band$outside, expected)
  expect_identical(s$band$share, expected / nrow(cp))
  expect_identical(summary(cp)$band$level, 0.95)
  expect_output(print(s), "observations: 272")
  expect_output(print(s), "95%")
})

test_that("print() shows a header and the first rows, and returns its input", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  expect_output(print(cp), "Chi-plot of faithful\\$eruptions and faithful\\$waiting: 266 of 272 observations kept")
  expect_output(expect_invisible(print(cp)))
})

test_that("print() shows 'rows' rows and counts the others", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  # rows, lines of values printed, last line
  cases <- list(
    list(0, 0L, "... 266 more rows; as.data.frame() gives them all"),
    list(2, 2L, "... 264 more rows; as.data.frame() gives them all"),
    list(265L, 265L, "... 1 more row; as.data.frame() gives them all"),
    list(266, 266L, NULL),
    list(Inf, 266L, NULL)
  )
  for (case in cases) {
    out <- capture.output(print(cp, rows = case[[1]]))
    label <- paste("rows =", case[[1]])
    values <- grepl("^ +[0-9]+ ", out)
    expect_identical(sum(values), case[[2]], label = label)
    more <- grep("more row", out, value = TRUE)
    if (is.null(case[[3]])) expect_length(more, 0) else expect_identical(more, case[[3]], label = label)
  }
  for (rows in list(2.5, -1, NA, "3", c(1, 2), NULL)) {
    expect_error(print(cp, rows = rows),
                 "'rows' must be one whole number, 0 or more, such as 10, or Inf to show all.",
                 fixed = TRUE, label = deparse(rows))
  }
})

test_that("a part of a chi-plot says so in its header", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  expect_output(print(utils::head(cp, 3)),
                "faithful\\$waiting: first 3 of the 266 points kept \\(of 272 observations\\)")
  first <- utils::head(cp, 10)
  expect_output(print(first[1:4, ]), ": first 4 of the 266 points kept")
  expect_output(print(cp[cp$lambda > 0, ]),
                ": a selection of 222 of the 266 points kept \\(of 272 observations\\)")
  expect_output(print(cp[c(2, 1), ]), ": a selection of 2 of the 266")
  # All the points in another order are the whole chi-plot.
  expect_output(print(cp[order(cp$chi), ]), ": 266 of 272 observations kept")
})

test_that("a classed variable is converted by its own as.double() method", {
  registerS3method("as.double", "brenzel_reversed", function(x, ...) -unclass(x))
  registerS3method("as.double", "brenzel_shortened", function(x, ...) unclass(x)[-1])
  reversed <- structure(faithful$eruptions, class = "brenzel_reversed")
  cp <- chiplot(reversed, faithful$waiting)
  expect_values_of_routine(cp, -faithful$eruptions, faithful$waiting)
  expect_false(identical(cp$chi, chiplot(faithful$eruptions, faithful$waiting)$chi))

  pair <- data.frame(a = 0, b = faithful$waiting)
  pair$a <- reversed
  expect_identical(chiplot(pair)$chi, cp$chi)
  both <- structure(cbind(faithful$eruptions, faithful$waiting),
                    class = "brenzel_reversed")
  expect_values_of_routine(chiplot(both), -faithful$eruptions, -faithful$waiting)

  shortened <- structure(c(1, 2, 3, 4), class = "brenzel_shortened")
  expect_error(chiplot(shortened, 1:4), paste(
    "'x' must convert to one number per element with as.double(), but",
    "as.double() of an object of class 'brenzel_shortened' does not."), fixed = TRUE)
})

test_that("more observations than R's integers count is refused by name", {
  # A compact sequence: its length is known without allocating it.
  long <- 1:2^31
  expect_error(chiplot(long, long), paste(
    "'x' has 2147483648 observations, more than the 2^31 - 1 = 2147483647",
    "that the computation can count."), fixed = TRUE)
  expect_error(chiplot(1:3, long), "'y' has 2147483648 observations", fixed = TRUE)
})

test_that("a data frame's matrix column counts as its columns", {
  pair <- data.frame(row = seq_len(nrow(faithful)))
  pair$m <- as.matrix(faithful)
  expect_error(chiplot(pair), paste(
    "'x' must have exactly two columns when 'y' is not given; this data frame",
    "has 3, where a matrix column counts as one column per column of the matrix."),
    fixed = TRUE)
  cp <- chiplot(pair["m"])
  expect_values_of_routine(cp, faithful$eruptions, faithful$waiting)
  expect_identical(attr(cp, "varnames"), c("eruptions", "waiting"))
})

test_that("a damaged chi-plot is named by the part that is wrong", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  damage <- list(
    list(function(x) { attr(x, "n") <- NULL; x },
         "its attribute 'n', the number of observations, is missing"),
    list(function(x) { attr(x, "n") <- "272"; x },
         "its attribute 'n', the number of observations, is not a whole number of at least 0"),
    list(function(x) { attr(x, "rows") <- 100L; x },
         "its attribute 'rows', the number of rows of the data, is not a whole number of at least 'n'"),
    list(function(x) { attr(x, "n") <- 266L; attr(x, "rows") <- 266L; x },
         "its column 'index' holds other than row numbers from 1 to 266"),
    list(function(x) { attr(x, "varnames") <- NULL; x },
         "its attribute 'varnames' is not the two names of the variables"),
    list(function(x) { x$chi <- NULL; x }, "its column 'chi' is missing"),
    list(function(x) { x$lambda <- as.character(x$lambda); x },
         "its columns 'index', 'lambda' and 'chi' are not all plain numbers")
  )
  for (case in damage) {
    damaged <- case[[1]](cp)
    expect_error(summary(damaged), sprintf(
      "'object' is not a valid chi-plot: %s. chiplot() of the data makes a new one.",
      case[[2]]), fixed = TRUE, label = case[[2]],
      class = "brenzel_error_damaged")
    # print() still shows the data, saying what the object no longer is.
    expect_output(print(damaged), sprintf(
      "<no longer a chi-plot: %s; shown as a data frame>", case[[2]]),
      fixed = TRUE)
  }
})

test_that("as.data.frame() gives the plain values", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  plain <- as.data.frame(cp)
  expect_identical(class(plain), "data.frame")
  expect_null(attr(plain, "n", exact = TRUE))
  expect_identical(plain$chi, cp$chi)
  expect_identical(row.names(as.data.frame(cp, row.names = paste0("r", cp$index))),
                   paste0("r", cp$index))
})

test_that("plot() draws to a file and returns its input invisibly", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  draws <- list(
    function() plot(cp),
    function() plot(cp, level = c(0.9, 0.95, 0.99)),
    function() plot(cp, level = NULL, main = "Old Faithful", pch = 20),
    function() plot(cp, col = rep(1:2, 136)),
    function() plot(chiplot(airquality$Ozone, airquality$Temp))
  )
  expect_draws_invisibly(draws, "chiplot")
  expect_identical(draw_to_png(function() plot(cp))$value, cp)
})

test_that("a per-observation colour follows the kept points", {
  cp <- chiplot(c(1, 2, 3, 4, 5, 6, 7, 8, 9), c(9, 8, 7, 6, 5, 4, 3, 2, 1))
  expect_identical(cp$index, 3:7)
  args <- brenzel:::plot_arguments(list(main = "a", pch = 1), list(col = 11:19, main = "b"),
                                   n_points = 9L, keep = cp$index)
  expect_identical(args, list(pch = 1, col = 13:17, main = "b"))
  # One value passes unchanged; other lengths would be recycled over the
  # kept points, not the rows, and are refused.
  args <- brenzel:::plot_arguments(list(), list(col = 2, cex = 0.5), 9L, cp$index)
  expect_identical(args, list(col = 2, cex = 0.5))
  expect_error(brenzel:::plot_arguments(list(), list(col = 1:2), 9L, cp$index),
               "'col' must have one value, or one per row of the data (9); it has 2.",
               fixed = TRUE, class = "brenzel_error_input")
})

test_that("a subset of rows stays a chi-plot of the same data, of columns a data frame", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  right <- cp[cp$lambda > 0, ]
  expect_s3_class(right, "chiplot")
  expect_identical(attr(right, "n", exact = TRUE), 272L)
  expect_identical(attr(right, "varnames"), attr(cp, "varnames"))
  expect_identical(right$chi, cp$chi[cp$lambda > 0])
  expect_identical(summary(right)$band$limit, summary(cp)$band$limit)
  expect_s3_class(utils::head(cp), "chiplot")

  for (part in list(cp[, c("lambda", "chi")], cp["chi"], cp[2:3])) {
    expect_identical(class(part), "data.frame")
    expect_null(attr(part, "n", exact = TRUE))
    expect_null(attr(part, "varnames"))
  }
  expect_identical(cp[, "chi"], cp$chi)
})

test_that("every method sees a part of a chi-plot, however it was made", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  # What dplyr::filter() does: the rows of a plain data frame, then every
  # attribute of the original but its names and row names.
  rebuilt <- function(rows, original) {
    kept <- attributes(original)
    kept[c("names", "row.names")] <- NULL
    attributes(rows) <- c(attributes(rows)[c("names", "row.names")], kept)
    rows
  }
  strong <- cp$chi > 0.9
  filtered <- rebuilt(as.data.frame(cp)[strong, ], cp)
  expect_identical(filtered$index, cp[strong, ]$index)
  selection <- "a selection of 9 of the 266 points kept (of 272 observations)"
  expect_output(print(filtered), selection, fixed = TRUE)
  expect_output(print(summary(filtered)), "points:       9, a selection of the 266 kept",
                fixed = TRUE)
  expect_identical(brenzel:::chiplot_coords(filtered, 0.95, "fisher-switzer", FALSE,
                                            NULL)$subtitle, selection)
  expect_output(print(cp[strong, ]), selection, fixed = TRUE)
  # The first rows, filtered again, are no longer the first rows.
  first <- utils::head(cp, 10)
  expect_output(print(first), "first 10 of the 266 points kept")
  expect_output(print(rebuilt(as.data.frame(first)[first$chi > 0.5, ], first)),
                "a selection of 4 of the 266 points kept")
  expect_output(print(summary(first)), "points:       10, the first of the 266 kept",
                fixed = TRUE)
  # All the points in another order are the whole chi-plot.
  expect_output(print(rebuilt(as.data.frame(cp)[order(cp$chi), ], cp)),
                "266 of 272 observations kept")
})

test_that("columns added to a chi-plot are shown and kept", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  cp$eruptions <- faithful$eruptions[cp$index]
  expect_output(print(cp, rows = 1), "index +lambda +chi +eruptions")
  expect_identical(names(as.data.frame(cp)), c("index", "lambda", "chi", "eruptions"))
  long <- cp[cp$eruptions > 3, ]
  expect_s3_class(long, "chiplot")
  expect_identical(long$eruptions, cp$eruptions[cp$eruptions > 3])
  expect_output(print(long, rows = 0), "a selection of")
})
