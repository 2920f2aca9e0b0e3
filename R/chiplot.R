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
#' Missing values: by default (`na.action = na.omit`) incomplete pairs are
#' dropped before anything is counted, so n is the number of complete pairs,
#' and `index` still gives the row numbers of the data as passed.
#' `na.exclude` does the same. `na.pass` hands missing values (`NA`, `NaN`)
#' to the routine: an observation with a missing value in `x` or `y` is
#' never kept, the other observations do not count it as lying at or below
#' them in the variable where it is missing, it still counts in the other
#' variable, and n includes it; so the marginal shares of the other
#' observations are biased towards the middle. `na.fail` stops with an
#' error when a value is missing.
#'
#' A constant variable (or one with only missing values) gets a warning:
#' it puts no observation below another, so no point can be kept.
#'
#' @param x A numeric, integer or logical vector; or, with `y` not given, a
#'   two-column numeric matrix or data frame holding both variables.
#' @param y A numeric, integer or logical vector of the same length as `x`,
#'   or `NULL` when `x` holds both variables.
#' @param na.action A function (or its name) that handles missing values:
#'   [stats::na.omit()] (the default), [stats::na.exclude()],
#'   [stats::na.pass()] or [stats::na.fail()]; see Details.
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
#' # Ozone has missing values: by default the chi-plot is that of the
#' # complete pairs; na.pass gives the routine's own rule.
#' summary(chiplot(airquality$Ozone, airquality$Temp))
#' summary(chiplot(airquality$Ozone, airquality$Temp, na.action = na.pass))
chiplot <- function(x, y = NULL, na.action = na.omit) {
  call <- sys.call()
  pair <- chiplot_pair(x, y, label_of(substitute(x)), label_of(substitute(y)),
                       na.action, call)
  values <- .Call(C_chivals2, pair$x, pair$y)
  values$index <- pair$rows[values$index]
  new_chiplot(values, n = length(pair$x), varnames = pair$names)
}

# The two variables of a chi-plot (or of its test) as the routine gets
# them: checked, converted, passed through `na.action`, with `rows`, the row
# numbers of the data as passed that remain, and a warning for a variable
# that cannot order the observations.
chiplot_pair <- function(x, y, x_label, y_label, na.action, call) {
  if (is.null(y)) {
    pair <- two_columns(x, x_label, call)
    labels <- pair$names
    owner <- "of 'x'"
  } else {
    pair <- list(x = one_variable(x, "x", call),
                 y = one_variable(y, "y", call),
                 names = c(x_label, y_label))
    labels <- c("x", "y")
    owner <- NULL
  }
  if (length(pair$x) != length(pair$y)) {
    # The routine's own message, before na.action could hide the mismatch.
    stop_for_call("'x' and 'y' must have the same length", call)
  }
  complete <- apply_na_action(data.frame(x = unname(pair$x), y = unname(pair$y)),
                              na.action,
                              call)
  pair$x <- complete$data$x
  pair$y <- complete$data$y
  pair$rows <- complete$rows
  warn_constant_variables(
    list(pair$x, pair$y), labels, owner,
    "so no observation lies below another in it, no point of the chi-plot can be kept, and it carries no information about dependence",
    call)
  pair
}

new_chiplot <- function(values, n, varnames) {
  frame <- data.frame(index = values$index, lambda = values$lambda,
                      chi = values$chi)
  structure(frame, n = n, varnames = varnames,
            class = c("chiplot", "data.frame"))
}

label_of <- function(expr) {
  paste(deparse(expr, width.cutoff = 500L), collapse = " ")
}

# One variable given as `x` or `y`: a plain numeric, integer or logical
# vector, or a one-column matrix of those (as scale() returns).
one_variable <- function(v, arg, call) {
  if (!is_plain_numeric(v) || is.data.frame(v)) {
    stop_for_call(sprintf("'%s' must be a numeric vector, not %s.", arg,
                          describe_object(v)), call)
  }
  dims <- dim(v)
  if (!is.null(dims)) {
    if (length(dims) != 2L || dims[2L] != 1L) {
      stop_for_call(sprintf(
        "'%s' must be a numeric vector or a one-column matrix, not %s with dimensions %s.",
        arg, describe_object(v), paste(dims, collapse = " x ")), call)
    }
    v <- as.vector(v)
  }
  v
}

# Both variables given as the two columns of `x`.
two_columns <- function(x, label, call) {
  if (is.data.frame(x)) {
    if (length(x) != 2L) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this data frame has %d.",
        length(x)), call)
    }
    bad <- non_numeric_columns(x)
    if (length(bad)) {
      stop_for_call(sprintf("'x' must have numeric columns, but %s.",
                            describe_columns(bad)), call)
    }
    return(list(x = x[[1L]], y = x[[2L]], names = names(x)))
  }
  if (is.matrix(x) && is_plain_numeric(x)) {
    if (ncol(x) != 2L) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this matrix has %d.",
        ncol(x)), call)
    }
    names <- colnames(x)
    if (is.null(names)) names <- paste0(label, c("[, 1]", "[, 2]"))
    return(list(x = x[, 1L], y = x[, 2L], names = names))
  }
  stop_for_call(sprintf(
    "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not %s.",
    describe_object(x)), call)
}

#' Plot a chi-plot
#'
#' Draws the chi-plot in base graphics: lambda on \eqn{[-1, 1]} horizontally,
#' chi on \eqn{[-1, 1]} vertically, a line at chi = 0 and a dashed control
#' band at \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)} for each chosen level.
#' n is the number of observations of the chi-plot (the complete pairs,
#' unless [chiplot()] was given `na.action = na.pass`).
#'
#' Three bands:
#' \describe{
#'   \item{`"fisher-switzer"`}{the constants c that Fisher and Switzer
#'     (2001) give: 1.54, 1.78 and 2.18 for 90, 95 and 99 percent, meant to
#'     hold that share of the points of independent variables. They are too
#'     narrow at moderate n: at n = 200, 7.3 percent of independent points lie
#'     outside the 95 percent band (see [chiplot_band()]).}
#'   \item{`"simulated"`}{pointwise constants simulated for this n, read
#'     from a table shipped with the package, so drawing needs no
#'     simulation; levels 0.8, 0.85, 0.9, 0.95, 0.975, 0.99 and 0.995. A
#'     share 1 - `level` of the points of independent variables lies
#'     outside, as the figures on the help page of [chiplot_band()] show.}
#'   \item{a [chiplot_band()] object}{a band simulated for this n,
#'     pointwise or simultaneous (a whole independent chi-plot stays inside
#'     with probability `level`): the way to judge a chi-plot at a glance.
#'     Its levels are drawn unless `level` picks some of them.}
#' }
#'
#' @param x A `"chiplot"` object from [chiplot()].
#' @param level The levels of the control bands to draw; `NULL` draws no
#'   band.
#' @param band `"fisher-switzer"` (the default), `"simulated"`, or a band
#'   from [chiplot_band()] simulated for the chi-plot's n.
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
plot.chiplot <- function(x, level = 0.95, band = "fisher-switzer", ...) {
  call <- sys.call()
  n <- attr(x, "n", exact = TRUE)
  if (missing(level)) level <- default_band_level(band)
  band <- if (is.null(level)) NULL else band_limits(band, level, n, call)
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
    graphics::mtext(sprintf("dashed: %s%s %s", attr(band, "label"),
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
#' outside the control band of [plot.chiplot()] at each chosen level, next
#' to the share expected of independent variables.
#'
#' A subset of rows (`x[i, ]`, [head()]) stays a chi-plot of the same data,
#' with the same n; a subset of columns becomes a plain data frame.
#'
#' @param x A `"chiplot"` object from [chiplot()], or its summary.
#' @param object A `"chiplot"` object from [chiplot()].
#' @param level The control-band levels to count (see [plot.chiplot()]).
#' @param band The band: `"fisher-switzer"` (the default), `"simulated"`,
#'   or a band from [chiplot_band()], as for [plot.chiplot()].
#' @param digits Significant digits for the values.
#' @param rows The number of rows of values to print.
#' @param row.names,optional As for [as.data.frame()]: `row.names` sets the
#'   row names of the result; `optional` is ignored (the names of the
#'   columns are always kept).
#' @param ... Unused.
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `"summary.chiplot"`, a list with `varnames`, `n` (observations
#'   given), `kept` (points kept) and `band`, a data frame with one row per
#'   level: `level`, `c`, `limit` (\eqn{c / \sqrt{n}}{c / sqrt(n)}),
#'   `outside` (points with |chi| above the limit), `share` (`outside`
#'   divided by `kept`) and `expected`, the share independent variables
#'   would leave outside a pointwise band (1 - `level`; `NA` for a
#'   simultaneous band); and `band_label`, the name of the band. `as.data.frame()` returns the values as a plain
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
  names <- attr(x, "varnames")
  cat(sprintf("Chi-plot of %s and %s: %d of %d observations kept\n",
              names[1L], names[2L], nrow(x), attr(x, "n", exact = TRUE)))
  values <- as.data.frame(x)
  if (nrow(values)) {
    print(utils::head(values, rows), digits = digits, row.names = FALSE)
    if (nrow(values) > rows) {
      cat(sprintf("... %d more rows; as.data.frame() gives them all\n",
                  nrow(values) - rows))
    }
  }
  invisible(x)
}

#' @rdname chiplot-methods
#' @export
summary.chiplot <- function(object, level = 0.95, band = "fisher-switzer",
                            ...) {
  call <- sys.call()
  if (missing(level)) level <- default_band_level(band)
  limits <- band_limits(band, level, attr(object, "n", exact = TRUE), call)
  kept <- nrow(object)
  counts <- data.frame(level = limits$level, c = limits$c, limit = limits$limit)
  counts$outside <- vapply(limits$limit,
                           function(limit) sum(abs(object$chi) > limit),
                           integer(1L))
  counts$share <- counts$outside / kept
  # What independent variables would give: a share 1 - level of the points
  # outside a pointwise band; for a simultaneous band, no point at all in a
  # share `level` of data sets, which is no share of points.
  counts$expected <- if (identical(attr(limits, "type"), "pointwise")) {
    1 - limits$level
  } else {
    NA_real_
  }
  structure(list(varnames = attr(object, "varnames"),
                 n = attr(object, "n", exact = TRUE), kept = kept,
                 band = counts, band_label = attr(limits, "label")),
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
    share = ifelse(is.nan(band$share), "-", sprintf("%.1f%%", 100 * band$share)),
    expected = ifelse(is.na(band$expected), "-",
                      sprintf("%.1f%%", 100 * band$expected)))
  names(shown)[1L] <- if (is.null(x$band_label)) "control band" else x$band_label
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @rdname chiplot-methods
#' @export
`[.chiplot` <- function(x, ...) {
  # Row subsets stay chi-plots of the same data (same n and names); a subset
  # of columns is no chi-plot any more, so it becomes a plain data frame.
  part <- NextMethod()
  if (!is.data.frame(part)) return(part)
  if (!identical(names(part), c("index", "lambda", "chi"))) {
    attr(part, "n") <- NULL
    attr(part, "varnames") <- NULL
    class(part) <- "data.frame"
    return(part)
  }
  attr(part, "n") <- attr(x, "n", exact = TRUE)
  attr(part, "varnames") <- attr(x, "varnames")
  class(part) <- class(x)
  part
}

#' @rdname chiplot-methods
#' @export
as.data.frame.chiplot <- function(x, row.names = NULL, optional = FALSE, ...) {
  values <- data.frame(index = x$index, lambda = x$lambda, chi = x$chi)
  if (!is.null(row.names)) row.names(values) <- row.names
  values
}
