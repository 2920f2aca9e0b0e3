# One rule for every class of the package: each method checks its object on
# entry, and a damaged one gets one wording ("'x' is not a valid
# <what>: <which part>. <how to make a new one>."), never an error of R's
# own from deep inside the method, and never a picture or a print of the
# wrong thing.

# Sound objects, one per class, each made by its constructor function.
sound_objects <- function() {
  set.seed(1)
  centred <- scale(iris[1:4], scale = FALSE)
  # Continuous data without ties, for the K-plot.
  eruptions <- rnorm(100)
  waiting <- eruptions + rnorm(100)
  list(
    chiplot = chiplot(faithful$eruptions, faithful$waiting),
    kplot = kplot(eruptions, waiting),
    chipairs = chipairs(swiss[1:4]),
    chiplot_band = chiplot_band(20, level = c(0.9, 0.95), B = 20),
    chimult = chimult(centred, c(2, 2)),
    chimult_test = chimult_test(centred, c(2, 2), B = 19)
  )
}

# Changes that damage an object: `f` takes the sound object and returns
# the damaged one.
set_attr <- function(name, value) {
  force(value)
  function(x) {
    attr(x, name) <- value
    x
  }
}
set_element <- function(name, value) {
  force(value)
  function(x) {
    x[[name]] <- value
    x
  }
}
# A column of a data frame held in a list element, changed by `change`.
set_column <- function(element, column, change) {
  function(x) {
    x[[element]][[column]] <- change(x[[element]][[column]])
    x
  }
}
as_text <- function(v) as.character(v)
as_plain_list <- function(x) structure(unclass(as.list(x)), class = class(x)[1])

damages <- list(
  chiplot = list(
    # Without 'n', attr(x, "n") would match "names" partially.
    "attribute 'n' removed" = set_attr("n", NULL),
    "attribute 'rows' removed" = set_attr("rows", NULL),
    "attribute 'n_kept' removed" = set_attr("n_kept", NULL),
    "attribute 'varnames' removed" = set_attr("varnames", NULL),
    "attribute 'tail' removed" = set_attr("tail", NULL),
    "attribute 'n' as text" = set_attr("n", "272"),
    "attribute 'tail' not a tail" = set_attr("tail", "left"),
    "attribute 'rows' below 'n'" = set_attr("rows", 100L),
    "attribute 'n_kept' above 'n'" = set_attr("n_kept", 1000L),
    "column 'chi' removed" = set_element("chi", NULL),
    "column 'index' removed" = set_element("index", NULL),
    "column 'lambda' as text" = function(x) { x$lambda <- as_text(x$lambda); x },
    "an index beyond the rows" = function(x) { x$index[1] <- 1e6; x },
    "a chi beyond 1" = function(x) { x$chi[1] <- 3; x },
    "a list, not a data frame" = as_plain_list
  ),
  kplot = list(
    "attribute 'n' removed" = set_attr("n", NULL),
    "attribute 'rows' removed" = set_attr("rows", NULL),
    "attribute 'varnames' removed" = set_attr("varnames", NULL),
    "attribute 'n' as text" = set_attr("n", "272"),
    "attribute 'rows' below 'n'" = set_attr("rows", 10L),
    "column 'H' removed" = set_element("H", NULL),
    "column 'index' removed" = set_element("index", NULL),
    "column 'W' as text" = function(x) { x$W <- as_text(x$W); x },
    "column 'H' out of order" = function(x) { x$H <- rev(x$H); x },
    "an index beyond the rows" = function(x) { x$index[1] <- 1000L; x },
    "a missing index" = function(x) { x$index[2] <- NA_integer_; x },
    "a list, not a data frame" = as_plain_list
  ),
  chipairs = list(
    "element 'chiplots' removed" = set_element("chiplots", NULL),
    "element 'summary' removed" = set_element("summary", NULL),
    "element 'data' removed" = set_element("data", NULL),
    "element 'level' removed" = set_element("level", NULL),
    "element 'band' removed" = set_element("band", NULL),
    "element 'level' as text" = set_element("level", "0.95"),
    "summary column 'mean_chi' removed" = set_column("summary", "mean_chi", function(v) NULL),
    "summary column 'limit' as text" = set_column("summary", "limit", as_text),
    "a data column as text" = set_column("data", "Fertility", as_text),
    "a summary row removed" = function(x) { x$summary <- x$summary[-1, ]; x },
    "a chi-plot as a plain data frame" = function(x) {
      x$chiplots[[1]] <- as.data.frame(x$chiplots[[1]])
      x
    }
  ),
  chiplot_band = list(
    "attribute 'n' removed" = set_attr("n", NULL),
    "attribute 'B' removed" = set_attr("B", NULL),
    "attribute 'type' removed" = set_attr("type", NULL),
    "attribute 'n' as text" = set_attr("n", "20"),
    "attribute 'type' not a type" = set_attr("type", "both"),
    "column 'limit' removed" = set_element("limit", NULL),
    "column 'level' as text" = function(x) { x$level <- as_text(x$level); x },
    "levels decreasing" = function(x) { x$level <- rev(x$level); x },
    "a negative limit" = function(x) { x$limit[1] <- -1; x },
    "a missing limit" = function(x) { x$limit[2] <- NA; x },
    "a limit beyond 1" = function(x) { x$limit[2] <- 1e6; x },
    "a level of 2" = function(x) { x$level[2] <- 2; x },
    "a list, not a data frame" = as_plain_list
  ),
  chimult = list(
    "attribute 'D' removed" = set_attr("D", NULL),
    "attribute 'D' as text" = set_attr("D", c("2", "2")),
    "attribute 'D' with a zero" = set_attr("D", c(0L, 4L)),
    "values as text" = function(x) structure(as_text(unclass(x)), D = c(2L, 2L), class = "chimult"),
    "values as a matrix" = function(x) { dim(x) <- c(75L, 2L); x },
    "values as a list" = function(x) structure(as.list(unclass(x)), D = c(2L, 2L), class = "chimult")
  ),
  chimult_test = list(
    "element 'envelope' removed" = set_element("envelope", NULL),
    "element 'values' removed" = set_element("values", NULL),
    "element 'statistic' removed" = set_element("statistic", NULL),
    "element 'p.value' removed" = set_element("p.value", NULL),
    "element 'parameter' removed" = set_element("parameter", NULL),
    "element 'replicates' removed" = set_element("replicates", NULL),
    "envelope column 'upper' removed" = set_column("envelope", "upper", function(v) NULL),
    "envelope rows cut" = function(x) { x$envelope <- x$envelope[1:3, ]; x },
    "values as text" = set_element("values", as.character(1:150)),
    "p-value as text" = set_element("p.value", "0.05")
  )
)

# How each method is called; a method of a class without a line here fails
# the table, so that a new method cannot escape it.
png_file <- tempfile(fileext = ".png")
method_calls <- list(
  print = function(x) utils::capture.output(print(x)),
  summary = function(x) utils::capture.output(print(summary(x))),
  plot = function(x) {
    grDevices::png(png_file)
    on.exit(grDevices::dev.off())
    plot(x)
  },
  autoplot = function(x) ggplot2::ggplot_build(ggplot2::autoplot(x)),
  format = function(x) format(x),
  "[" = function(x) if (is.data.frame(x)) x[1:2, ] else x[1:2],
  as.data.frame = function(x) as.data.frame(x),
  "names<-" = function(x) {
    names(x) <- names(x)
    x
  },
  dplyr_reconstruct = function(x) dplyr::dplyr_reconstruct(x, x),
  tidy = function(x) generics::tidy(x),
  glance = function(x) generics::glance(x),
  augment = function(x) generics::augment(x, data = rows_of(x))
)

# A data frame with as many rows as the data an object was computed from,
# for augment().
rows_of <- function(x) {
  rows <- attr(x, "rows", exact = TRUE)
  if (is.null(rows)) rows <- length(x)
  data.frame(row = seq_len(if (is.numeric(rows) && length(rows) == 1L) rows else 1L))
}

# Methods that take a broken object as data rather than refusing it: a
# print() of a chi-plot or K-plot changed out of shape shows the data with
# a note, and renaming and dplyr verbs hand back a plain data frame.
forgiving <- c("names<-", "dplyr_reconstruct")
forgiving_print <- c("chiplot", "kplot")

methods_of <- function(class) {
  registered <- getNamespaceInfo("brenzel", "S3methods")
  unique(registered[registered[, 2] == class, 1])
}

damaged_wording <- "^'(x|object)' is not a valid [^:]+: .+\\. .+\\.$"

test_that("every method of every class has a call in the table, and works on a sound object", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("generics")
  skip_if_not_installed("dplyr")
  objects <- sound_objects()
  for (class in names(objects)) {
    for (method in methods_of(class)) {
      expect_true(method %in% names(method_calls),
                  label = sprintf("a call for %s() of a %s", method, class))
      if (method %in% names(method_calls)) {
        expect_no_error(method_calls[[method]](objects[[class]]),
                        message = sprintf("%s() of a sound %s", method, class))
      }
    }
  }
})

test_that("every method refuses every damaged object of every class with one wording", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("generics")
  objects <- sound_objects()
  for (class in names(damages)) {
    methods <- setdiff(intersect(methods_of(class), names(method_calls)),
                       c(forgiving, if (class %in% forgiving_print) "print"))
    expect_gt(length(methods), 0)
    for (damage in names(damages[[class]])) {
      damaged <- damages[[class]][[damage]](objects[[class]])
      for (method in methods) {
        expect_error(method_calls[[method]](damaged), damaged_wording,
                     label = sprintf("%s() of a %s with %s", method, class, damage))
      }
    }
  }
})

test_that("print() of every class takes 'rows' through one check", {
  rows_message <- "'rows' must be one whole number, 0 or more, such as 10, or Inf to show all."
  objects <- sound_objects()
  expect_error(print(objects$kplot, rows = -1),
               rows_message, fixed = TRUE)
  expect_error(print(chipairs(swiss[1:4]), rows = -2), rows_message, fixed = TRUE)
  for (class in c("chiplot", "kplot", "chipairs", "chimult")) {
    for (rows in list(-1, 2.5, NA, "3")) {
      expect_error(print(objects[[class]], rows = rows), rows_message,
                   fixed = TRUE, label = paste(class, deparse(rows)))
    }
  }
})
