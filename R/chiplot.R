#' Chi-plot values of two variables
#'
#' Computes, for every observation of two numeric variables, the values
#' (lambda, chi) of the chi-plot of Fisher and Switzer (1985, 2001). Chi is
#' the correlation, over the other observations, of the two indicators "at
#' or below this observation in the first variable" and "at or below it in
#' the second"; lambda says how far out the observation lies in the two
#' margins, and is negative when it lies above the median in one variable
#' and below it in the other. Under independence the points of the chi-plot
#' scatter around chi = 0 inside the control band that `plot()` draws.
#'
#' Only observations with \eqn{|\lambda| < 4 (1/(n-1) - 1/2)^2} and a non-zero
#' variance term are kept (Fisher and Switzer's rule, which leaves out the
#' observations at the edges of the data, where chi is unstable). So for
#' n = 2 and n = 3 the result is empty, and the result usually has fewer rows
#' than the data.
#'
#' Missing values (`NA`, `NaN`) are not dropped first: an observation with a
#' missing value in `x` or `y` is never kept, and the other observations do
#' not count it as lying at or below them in the variable where it is
#' missing. It still counts in the other variable, and n includes it. For a
#' chi-plot of the complete cases only, remove the incomplete rows first,
#' for instance with [stats::na.omit()] on a two-column data frame (see the
#' examples).
#'
#' @param x A numeric, integer or logical vector; or, with `y` not given, a
#'   two-column numeric matrix or data frame holding both variables (a
#'   matrix column of a data frame counts as its columns). A vector with a
#'   class of its own is converted by its `as.double()` method. At most
#'   \eqn{2^{31} - 1}{2^31 - 1} observations.
#' @param y A numeric, integer or logical vector of the same length as `x`,
#'   or `NULL` when `x` holds both variables.
#' @return An object of class `"chiplot"`: a data frame with one row per
#'   kept observation, in observation order, and the columns
#'   \describe{
#'     \item{index}{the observation number (row of the data), counted from 1;}
#'     \item{lambda}{lambda, in \eqn{[-1, 1]};}
#'     \item{chi}{chi, in \eqn{[-1, 1]}.}
#'   }
#'   Its attributes `n` (the number of observations given) and `varnames`
#'   (the names of the two variables, for labels) are used by the methods.
#'   `as.data.frame()` turns it into a plain data frame.
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253--265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233--239.
#' @seealso [plot.chiplot()] draws the chi-plot with its control band;
#'   [summary.chiplot()] counts the points outside it; [chimult()] is the
#'   statistic for several variables in blocks.
#' @export
#' @examples
#' # Old Faithful: eruption length and the waiting time before it rise
#' # together, so most points lie above the band.
#' cp <- chiplot(faithful$eruptions, faithful$waiting)
#' cp
#' summary(cp)
#' plot(cp)
#'
#' # A two-column data frame names the variables itself.
#' plot(chiplot(iris[c("Sepal.Length", "Sepal.Width")]), level = c(0.9, 0.99))
#'
#' # Ozone has missing values: those observations are left out of the plot
#' # but stay in n; na.omit() gives the chi-plot of the complete cases.
#' summary(chiplot(airquality$Ozone, airquality$Temp))
#' summary(chiplot(na.omit(airquality[c("Ozone", "Temp")])))
chiplot <- function(x, y = NULL) {
  call <- sys.call()
  x_label <- label_of(substitute(x))
  y_label <- label_of(substitute(y))
  if (is.null(y)) {
    pair <- two_columns(x, x_label, call)
  } else {
    pair <- list(x = one_variable(x, "x", call),
                 y = one_variable(y, "y", call),
                 names = c(x_label, y_label))
  }
  values <- .Call(C_chivals2, pair$x, pair$y)
  new_chiplot(values, n = length(pair$x), varnames = pair$names)
}

new_chiplot <- function(values, n, varnames) {
  frame <- data.frame(index = values$index, lambda = values$lambda,
                      chi = values$chi)
  structure(frame, n = n, varnames = varnames,
            class = c("chiplot", "data.frame"))
}

# Says plainly what is wrong with a chi-plot that is not as new_chiplot()
# made it, so that a method does not fail later with a message about
# something else; returns `x` invisibly when it is sound. `arg` is the name
# the method gives it.
validate_chiplot <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- chiplot_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "chi-plot", problem,
                 "chiplot() of the data makes a new one.", call)
  }
  invisible(x)
}

chiplot_problem <- function(x) {
  if (!is.data.frame(x)) return("it is not a data frame")
  missing <- setdiff(c("index", "lambda", "chi"), names(x))
  if (length(missing)) {
    return(sprintf("it has no column %s", join_words(sprintf("'%s'", missing))))
  }
  if (!is.numeric(x$index) || !is.numeric(x$lambda) || !is.numeric(x$chi)) {
    return("its columns 'index', 'lambda' and 'chi' are not all numeric")
  }
  n <- attr(x, "n", exact = TRUE)
  if (is.null(n)) {
    return("its attribute 'n', the number of observations, is missing")
  }
  if (!is_whole_number(n) || n < 2) {
    return("its attribute 'n', the number of observations, is not a whole number of 2 or more")
  }
  if (anyNA(x$index) || any(x$index < 1 | x$index > n)) {
    return(sprintf("its column 'index' holds observation numbers outside 1 to n = %d",
                   as.integer(n)))
  }
  varnames <- attr(x, "varnames")
  if (!is.character(varnames) || length(varnames) != 2L) {
    return("its attribute 'varnames' is not the two names of the variables")
  }
  n_kept <- attr(x, "n_kept", exact = TRUE)
  if (!is.null(n_kept) && (!is_whole_number(n_kept) || n_kept < nrow(x))) {
    return("its attribute 'n_kept' is not a count of at least its rows")
  }
  NULL
}

label_of <- function(expr) {
  paste(deparse(expr, width.cutoff = 500L), collapse = " ")
}

# One variable given as `x` or `y`: a numeric, integer or logical vector, or
# a one-column matrix of those (as scale() returns), as the numbers the
# routine should see.
one_variable <- function(v, arg, call) {
  if (!is_plain_numeric(v)) {
    stop_for_call(sprintf("'%s' must be a numeric vector, not %s.", arg,
                          describe_object(v)), call)
  }
  check_observation_count(v, arg, call)
  dims <- dim(v)
  if (!is.null(dims) && (length(dims) != 2L || dims[2L] != 1L)) {
    stop_for_call(sprintf(
      "'%s' must be a numeric vector or a one-column matrix, not %s with dimensions %s.",
      arg, describe_object(v), paste(dims, collapse = " x ")), call)
  }
  as.vector(as_numbers(v, arg, call))
}

# Both variables given as the two columns of `x`.
two_columns <- function(x, label, call) {
  if (is.data.frame(x)) {
    widths <- vapply(x, NCOL, 1L)
    # A data frame whose one column is a two-column matrix holds the pair.
    if (length(x) == 1L && widths == 2L) {
      return(two_columns(x[[1L]], names(x), call))
    }
    if (length(x) != 2L || any(widths != 1L)) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this data frame has %d%s.",
        sum(widths),
        if (any(widths != 1L)) ", where a matrix column counts as one column per column of the matrix" else ""),
        call)
    }
    bad <- non_numeric_columns(x)
    if (length(bad)) {
      stop_for_call(sprintf("'x' must have numeric columns, but %s.",
                            describe_columns(bad)), call)
    }
    return(list(x = as.vector(as_numbers(x[[1L]], "x", call)),
                y = as.vector(as_numbers(x[[2L]], "x", call)),
                names = names(x)))
  }
  if (is.matrix(x) && is_plain_numeric(x)) {
    if (ncol(x) != 2L) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this matrix has %d.",
        ncol(x)), call)
    }
    x <- as_numbers(x, "x", call)
    names <- colnames(x)
    if (is.null(names)) names <- paste0(label, c("[, 1]", "[, 2]"))
    return(list(x = x[, 1L], y = x[, 2L], names = names))
  }
  stop_for_call(sprintf(
    "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not %s.",
    describe_object(x)), call)
}

# Fisher and Switzer's constants c_p: a share p of the points of
# independent variables lies within chi = +/- c_p / sqrt(n).
band_constants <- c("0.9" = 1.54, "0.95" = 1.78, "0.99" = 2.18)

# The control band at each level, innermost first.
chiplot_band <- function(level, n, call) {
  known <- as.numeric(names(band_constants))
  if (!is.numeric(level) || !length(level) || anyNA(level)) {
    stop_for_call("'level' must be one or more of 0.90, 0.95 and 0.99.", call)
  }
  slot <- vapply(level, function(l) {
    hit <- which(abs(known - l) < 1e-9)
    if (length(hit)) hit else NA_integer_
  }, integer(1L))
  if (anyNA(slot)) {
    stop_for_call(sprintf(paste(
      "'level' must be one or more of 0.90, 0.95 and 0.99, the levels for",
      "which Fisher and Switzer give the control band; %s is not."),
      format(level[is.na(slot)][1L])), call)
  }
  slot <- sort(unique(slot))
  c_p <- unname(band_constants[slot])
  data.frame(level = known[slot], c_p = c_p, limit = c_p / sqrt(n))
}

#' Plot a chi-plot
#'
#' Draws the chi-plot in base graphics: lambda on \eqn{[-1, 1]} horizontally,
#' chi on \eqn{[-1, 1]} vertically, a line at chi = 0 and a dashed control
#' band at \eqn{\pm c_p / \sqrt{n}}{+/- c_p / sqrt(n)} for each chosen level.
#'
#' The constants \eqn{c_p} are those that Fisher and Switzer (2001) give:
#' 1.54, 1.78 and 2.18 for 90\%, 95\% and 99\%. They are set so that, for
#' independent variables, about that share of the points lies inside the
#' band; points well outside it show dependence. n is the number of
#' observations given to [chiplot()], missing values included.
#'
#' @param x A `"chiplot"` object from [chiplot()].
#' @param level The levels of the control bands to draw: one or more of
#'   0.90, 0.95 and 0.99; `NULL` draws no band.
#' @param ... Graphics arguments passed on to [graphics::plot.default()],
#'   overriding the defaults (`main`, `xlab`, `ylab`, `xlim`, `pch`, `col`,
#'   ...). A per-point `col`, `bg`, `pch`, `cex` or `lwd` may have one value
#'   per observation of the data (length n); it is matched to the kept
#'   points through their `index`.
#' @return `x`, invisibly.
#' @references
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233--239.
#' @seealso [chiplot()], [summary.chiplot()]
#' @export
#' @examples
#' cp <- chiplot(faithful$eruptions, faithful$waiting)
#' plot(cp)
#' plot(cp, level = c(0.9, 0.95, 0.99), pch = 20, main = "Old Faithful")
#'
#' # Colour by species: one colour per row of iris, matched by index.
#' plot(chiplot(iris$Sepal.Length, iris$Sepal.Width),
#'      col = as.integer(iris$Species))
plot.chiplot <- function(x, level = 0.95, ...) {
  call <- sys.call()
  validate_chiplot(x, "x", call)
  n <- attr(x, "n", exact = TRUE)
  band <- if (is.null(level)) NULL else chiplot_band(level, n, call)
  names <- attr(x, "varnames")
  pair <- sprintf("(%s, %s)", names[1L], names[2L])
  keep <- x$index
  defaults <- list(xlim = c(-1, 1), ylim = c(-1, 1),
                   xlab = paste0("lambda", pair), ylab = paste0("chi", pair),
                   main = "Chi-plot")
  args <- plot_arguments(defaults, list(...), n, keep)
  do.call(graphics::plot.default,
          c(list(x = x$lambda, y = x$chi), args))
  graphics::abline(h = 0, col = "grey40")
  if (!is.null(band)) {
    graphics::abline(h = c(-band$limit, band$limit), lty = 2,
                     col = "grey25")
    graphics::mtext(sprintf("dashed: control band%s %s",
                            if (nrow(band) > 1L) "s" else "",
                            join_words(sprintf("%s%% +/-%.3f",
                                               format(100 * band$level),
                                               band$limit))),
                    side = 3, line = 0.25, cex = 0.8)
  }
  invisible(x)
}

#' Print and summarise a chi-plot
#'
#' `print()` shows the variables, how many observations were kept, and the
#' first rows of the values. `summary()` counts the kept points that lie
#' outside the control band of [plot.chiplot()] at each chosen level.
#'
#' A subset of rows (`x[i, ]`, [head()]) stays a chi-plot of the same data,
#' with the same n; a subset of columns becomes a plain data frame. The
#' header of a subset says that it is one: "first 3 of the 266 points kept
#' (of 272 observations)".
#'
#' Every method first checks that its object is a chi-plot as [chiplot()]
#' made it, and otherwise says what is wrong with it (an attribute lost, a
#' column removed).
#'
#' @param x A `"chiplot"` object from [chiplot()], or its summary.
#' @param object A `"chiplot"` object from [chiplot()].
#' @param level The control-band levels to count: one or more of 0.90,
#'   0.95 and 0.99.
#' @param digits Significant digits for the values.
#' @param rows The number of rows of values to print: a whole number, 0 or
#'   more, or `Inf` for all.
#' @param row.names,optional As for [as.data.frame()]: `row.names` sets the
#'   row names of the result; `optional` is ignored (the names of the
#'   columns are always kept).
#' @param ... Unused.
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `"summary.chiplot"`, a list with `varnames`, `n` (observations
#'   given), `kept` (points kept) and `band`, a data frame with one row per
#'   level: `level`, `c_p`, `limit` (\eqn{c_p / \sqrt{n}}{c_p / sqrt(n)}),
#'   `outside` (points with |chi| above the limit) and `share` (`outside`
#'   divided by `kept`). `as.data.frame()` returns the values as a plain
#'   data frame with columns `index`, `lambda` and `chi`.
#' @seealso [chiplot()], [plot.chiplot()]
#' @name chiplot-methods
#' @examples
#' cp <- chiplot(faithful$eruptions, faithful$waiting)
#' print(cp, rows = 3)
#' summary(cp, level = c(0.9, 0.95, 0.99))
#' head(as.data.frame(cp))
NULL

#' @rdname chiplot-methods
#' @export
print.chiplot <- function(x, digits = max(3L, getOption("digits") - 3L),
                          rows = 10L, ...) {
  call <- sys.call()
  validate_chiplot(x, "x", call)
  values <- as.data.frame(x)
  shown <- rows_to_show(rows, nrow(values), call)
  cat(chiplot_header(x), "\n", sep = "")
  if (shown) {
    print(utils::head(values, shown), digits = digits, row.names = FALSE)
  }
  if (nrow(values) > shown) {
    cat(more_note(nrow(values) - shown, "row", "as.data.frame()"))
  }
  invisible(x)
}

# The first line of print(): how many points of how many observations. A
# part of a chi-plot (head(), x[i, ]) says that it is one, so that "3 of
# 272" cannot be read as "only 3 were kept".
chiplot_header <- function(x) {
  names <- attr(x, "varnames")
  n <- attr(x, "n", exact = TRUE)
  n_kept <- attr(x, "n_kept", exact = TRUE)
  if (is.null(n_kept) || n_kept == nrow(x)) {
    return(sprintf("Chi-plot of %s and %s: %d of %d observations kept",
                   names[1L], names[2L], nrow(x), n))
  }
  sprintf("Chi-plot of %s and %s: %s %d of the %d points kept (of %d observations)",
          names[1L], names[2L],
          if (isTRUE(attr(x, "leading"))) "first" else "a selection of",
          nrow(x), n_kept, n)
}

#' @rdname chiplot-methods
#' @export
summary.chiplot <- function(object, level = 0.95, ...) {
  call <- sys.call()
  validate_chiplot(object, "object", call)
  band <- chiplot_band(level, attr(object, "n", exact = TRUE), call)
  kept <- nrow(object)
  band$outside <- vapply(band$limit,
                         function(limit) sum(abs(object$chi) > limit),
                         integer(1L))
  band$share <- band$outside / kept
  structure(list(varnames = attr(object, "varnames"),
                 n = attr(object, "n", exact = TRUE), kept = kept,
                 band = band),
            class = "summary.chiplot")
}

#' @rdname chiplot-methods
#' @export
print.summary.chiplot <- function(x, ...) {
  cat(sprintf("Chi-plot of %s and %s\n", x$varnames[1L], x$varnames[2L]))
  cat(sprintf("  observations: %d\n  points kept:  %d\n", x$n, x$kept))
  band <- x$band
  shown <- data.frame(
    band = sprintf("%s%%", format(100 * band$level)),
    limit = sprintf("+/-%.4f", band$limit),
    outside = band$outside,
    share = ifelse(is.nan(band$share), "-", sprintf("%.1f%%", 100 * band$share)))
  names(shown)[1L] <- "control band"
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @rdname chiplot-methods
#' @export
`[.chiplot` <- function(x, ...) {
  validate_chiplot(x, "x", sys.call())
  # Row subsets stay chi-plots of the same data (same n and names); a subset
  # of columns is no chi-plot any more, so it becomes a plain data frame.
  part <- NextMethod()
  if (!is.data.frame(part)) return(part)
  if (!identical(names(part), c("index", "lambda", "chi"))) {
    attr(part, "n") <- NULL
    attr(part, "varnames") <- NULL
    attr(part, "n_kept") <- NULL
    attr(part, "leading") <- NULL
    class(part) <- "data.frame"
    return(part)
  }
  attr(part, "n") <- attr(x, "n", exact = TRUE)
  attr(part, "varnames") <- attr(x, "varnames")
  # How many points the whole chi-plot kept, and whether the part is its
  # first rows, for print()'s header.
  n_kept <- attr(x, "n_kept", exact = TRUE)
  whole <- is.null(n_kept)
  attr(part, "n_kept") <- if (whole) nrow(x) else n_kept
  attr(part, "leading") <- (whole || isTRUE(attr(x, "leading"))) &&
    identical(part$index, x$index[seq_len(nrow(part))])
  class(part) <- class(x)
  part
}

#' @rdname chiplot-methods
#' @export
as.data.frame.chiplot <- function(x, row.names = NULL, optional = FALSE, ...) {
  validate_chiplot(x, "x", sys.call())
  values <- data.frame(index = x$index, lambda = x$lambda, chi = x$chi)
  if (!is.null(row.names)) row.names(values) <- row.names
  values
}
