# airquality: Ozone has 37 missing values, Solar.R 7; 111 rows are complete.
# Centred, as the statistic wants its columns.
air <- as.data.frame(scale(airquality[c("Ozone", "Solar.R", "Wind", "Temp")],
                           scale = FALSE))
rownames(air) <- sprintf("day %d", seq_len(nrow(air)))
complete <- stats::complete.cases(air)

test_that("chiplot() drops incomplete pairs by default and keeps row numbers", {
  omitted <- chiplot(airquality$Ozone, airquality$Temp)
  rows <- which(!is.na(airquality$Ozone))
  expect_identical(attr(omitted, "n", exact = TRUE), 116L)
  routine <- .Call(brenzel:::C_chivals2, airquality$Ozone[rows],
                   airquality$Temp[rows])
  expect_identical(omitted$index, rows[routine$index])
  expect_identical(omitted$chi, routine$chi)
  expect_identical(chiplot(airquality$Ozone, airquality$Temp, na.action = na.exclude),
                   omitted)
  expect_identical(chiplot(airquality$Ozone, airquality$Temp, na.action = "na.omit"),
                   omitted)

  passed <- chiplot(airquality$Ozone, airquality$Temp, na.action = na.pass)
  expect_identical(attr(passed, "n", exact = TRUE), 153L)
  routine <- .Call(brenzel:::C_chivals2, airquality$Ozone, airquality$Temp)
  expect_identical(passed$index, routine$index)
  expect_identical(passed$chi, routine$chi)

  expect_error(chiplot(airquality$Ozone, airquality$Temp, na.action = na.fail),
               "missing values in object")
  expect_identical(
    nrow(chiplot(airquality$Wind, airquality$Temp, na.action = na.fail)),
    nrow(chiplot(airquality$Wind, airquality$Temp)))
})

test_that("chimult() gives NA to incomplete rows by default, or drops them", {
  excluded <- chimult(air)
  expect_length(excluded, 153L)
  expect_identical(unname(which(is.na(excluded))), which(!complete))
  on_complete <- .Call(brenzel:::C_chimult, as.matrix(air[complete, ]), rep(1L, 4))
  expect_identical(unname(as.vector(excluded[complete])), on_complete)
  expect_identical(names(excluded), rownames(air))

  omitted <- chimult(air, na.action = na.omit)
  expect_identical(unname(as.vector(omitted)), on_complete)
  expect_identical(names(omitted), rownames(air)[complete])

  passed <- chimult(air, na.action = na.pass)
  expect_identical(unname(as.vector(passed)),
                   .Call(brenzel:::C_chimult, as.matrix(air), rep(1L, 4)))
  expect_error(chimult(air, na.action = na.fail), "missing values in object")

  # The tests take the complete rows.
  set.seed(12)
  test <- chimult_test(air, D = c(2, 2), B = 9)
  expect_length(test$values, 111L)
  expect_identical(unname(as.vector(test$values)),
                   .Call(brenzel:::C_chimult, as.matrix(air[complete, ]), c(2L, 2L)))
  expect_identical(
    chiplot_test(airquality$Ozone, airquality$Solar.R, B = 9)$parameter[["n"]],
    111L)
})

test_that("a bad na.action is named in the message", {
  expect_error(chiplot(1:5, 5:1, na.action = 3),
               "'na.action' must be a function such as na.omit, or its name, not a numeric vector.",
               fixed = TRUE)
})

test_that("rows that na.action reorders keep their own values", {
  # Sorted by x, the pairs are rows 1, 3, 5, 2, 7, 4, 6, 8; the kept points
  # are rows 4, 5 and 6, whatever order na.action hands them over in.
  x <- c(1, 4, 2, 6, 3, 7, 5, 8)
  y <- c(2, 1, 4, 3, 6, 5, 8, 7)
  by_x <- function(d) d[order(d$x), ]
  reversed <- function(d) d[rev(seq_len(nrow(d))), ]
  expect_identical(chiplot(x, y)$index, 4:6)
  for (action in list(by_x, reversed)) {
    expect_identical(chiplot(x, y, na.action = action), chiplot(x, y))
    expect_identical(kplot(x, y, na.action = action), kplot(x, y))
  }
  with_missing <- c(NA, y[-1])
  expect_identical(chiplot(x, with_missing, na.action = function(d) by_x(na.omit(d))),
                   chiplot(x, with_missing))

  # Values given back by row, the rows set aside by na.exclude() included.
  X <- as.matrix(air)
  backwards <- function(d) {
    kept <- na.exclude(d)
    structure(kept[rev(seq_len(nrow(kept))), ], na.action = attr(kept, "na.action"))
  }
  expect_identical(chimult(X, na.action = backwards), chimult(X))
  # A subset of the rows by their names is a subset, whatever removed them.
  expect_identical(as.vector(chimult(X, na.action = function(d) na.omit(d[-1, ]))),
                   as.vector(chimult(X[-1, ], na.action = na.omit)))
})

test_that("an na.action that returns other than a subset of the rows is refused", {
  refused <- paste("'na.action' must return the rows of the data it keeps, each",
                   "once, with their row names or with the removed rows recorded",
                   "in its \"na.action\" attribute, as na.omit() does.")
  x <- c(1, 4, 2, 6, 3, 7, 5, 8)
  y <- c(2, 1, 4, 3, 6, 5, 8, 7)
  actions <- list(
    "a row twice" = function(d) d[c(1, 1:8), ],
    "a row added" = function(d) rbind(d, d[1, ]),
    "rows renamed" = function(d) { rownames(d) <- letters[1:8]; d },
    "rows renumbered after sorting" = function(d) {
      d <- d[order(d$y), ]
      rownames(d) <- NULL
      d
    },
    "a row dropped, unrecorded" = function(d) { d <- d[-1, ]; rownames(d) <- NULL; d },
    "not a data frame" = function(d) as.list(d),
    "a column dropped" = function(d) d[1]
  )
  for (name in names(actions)) {
    expect_error(chiplot(x, y, na.action = actions[[name]]), refused,
                 fixed = TRUE, label = name)
  }
  expect_error(chimult(as.matrix(air), na.action = function(d) unname(d)[-1, ]),
               refused, fixed = TRUE)
})

test_that("constant or empty columns warn, naming the column; the values stay the routine's", {
  zeros <- matrix(0, 1000, 2)
  expect_warning(stat <- chimult(zeros), "columns '1' and '2' of 'X' are constant")
  expect_identical(as.vector(stat), .Call(brenzel:::C_chimult, zeros, c(1L, 1L)))

  expect_warning(chimult(cbind(a = c(-1, 0, 1), b = NA_real_), na.action = na.pass),
                 "column 'b' of 'X' has only missing values")
  expect_warning(chimult(data.frame(x = c(-2, -1, 0, 1, 2), Temp = 0)),
                 "column 'Temp' of 'X' is constant, so the observations do not differ in it")
  expect_warning(chiplot(airquality$Ozone, rep(1, 153)),
                 "'y' is constant, so no observation lies below another in it, no point of the chi-plot can be kept")
  # Missing values aside, a column with two values is not constant.
  expect_silent(chimult(cbind(c(-1, NA, 2), c(3, -1, 2)), na.action = na.pass))
})
