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
#' Lambda is \eqn{4 s \max(\tilde F^2, \tilde G^2)}{4 s max(F~^2, G~^2)}, with
#' \eqn{\tilde F}{F~} and \eqn{\tilde G}{G~} the marginal shares at or below the
#' observation minus 1/2 and s its sign (see [brenzel-package]). An
#' observation exactly on a marginal median (\eqn{\tilde F = 0}{F~ = 0} or
#' \eqn{\tilde G = 0}{G~ = 0}) gets the positive sign here, so lambda is
#' \eqn{+4 \max(\tilde F^2, \tilde G^2)}{+4 max(F~^2, G~^2)}; the published
#' definition, with sign(0) = 0, would give it lambda = 0.
#'
#' Only observations with \eqn{|\lambda| < 4 (1/(n-1) - 1/2)^2} and a non-zero
#' variance term are kept (Fisher and Switzer's rule, which leaves out the
#' observations at the edges of the data, where chi is unstable). So for
#' n = 2 and n = 3 the result is empty, and the result usually has fewer rows
#' than the data. At n = 4 the threshold is 4/9 and at most one point is
#' kept: `chiplot(1:4, 1:4)` keeps the third observation, with lambda 1/9
#' and chi 1.
#'
#' The comparison with the threshold is made in floating point, as the
#' routine computes lambda, and a lambda that equals the threshold in exact
#' arithmetic can fall on either side of it by rounding. So the kept set
#' can depend on the direction of the data: `chiplot(1:8, 1:8)` keeps rows
#' 3 to 7, `chiplot(-(1:8), -(1:8))` rows 2 to 6, and exact arithmetic
#' would keep rows 3 to 6. The rule is kept as it is, since its results are
#' the package's reference values; reflecting a variable (or reversing its
#' order) can change the kept set, and so the statistics computed from it,
#' by a point at the threshold.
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
#' error when a value is missing. A function of your own gets the pair as a
#' data frame with columns `x` and `y` whose row names are the row numbers;
#' the rows it returns are read from those row names (or from its
#' `"na.action"` attribute when it drops them), so it may drop and reorder
#' rows, and every value stays with its row. It must return a subset of the
#' rows, each at most once; anything else is refused.
#'
#' A constant variable (or one with only missing values) gets a warning:
#' it puts no observation below another, so no point can be kept.
#'
#' @param x A numeric, integer or logical vector; or, with `y` not given, a
#'   two-column numeric matrix or data frame holding both variables (a
#'   matrix column of a data frame counts as its columns). A vector with a
#'   class of its own is converted by its `as.double()` method. At most
#'   \eqn{2^{31} - 1}{2^31 - 1} observations.
#' @param y A numeric, integer or logical vector of the same length as `x`,
#'   or `NULL` when `x` holds both variables.
#' @param tail `"none"` for the chi-plot of all observations; `"upper"` or
#'   `"lower"` for the tail chi-plot of Abberger (2005): the chi-plot of the
#'   observations strictly above the medians of both variables (upper), or
#'   strictly below both (lower), computed exactly as for whole data with n
#'   the number of those observations. The medians are those of the
#'   complete pairs; a pair with a missing value is in neither tail. `index`
#'   still gives the rows of the data as passed.
#' @param ... Unused (a warning names any argument given here).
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
#'   Its attributes `n` (the number of observations given, or in the tail),
#'   `rows` (the number of rows of the data, which `index` refers to),
#'   `n_kept` (the number of points kept, by which a part is told from the
#'   whole),
#'   `varnames` (the names of the two variables, for labels) and `tail`
#'   (`"none"`, `"upper"` or `"lower"`) are used by the methods, whose
#'   headers and titles say which tail it is.
#'   `as.data.frame()` turns it into a plain data frame.
#' @section Tail chi-plots:
#' With `tail = "lower"` or `"upper"` the chi-plot looks inside one quadrant
#' of the data, where dependence of joint losses or joint gains shows
#' directly (Abberger, 2005): points above the band mean that, among the
#' days on which both returns are low (or both high), a lower return of one
#' still goes with a lower return of the other.
#'
#' \if{html}{\figure{eustock-tails.png}{options: width="100%" alt="Lower- and upper-tail chi-plots of DAX and CAC daily log-returns"}}
#'
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239.
#'
#' Abberger, K. (2005). A simple graphical method to explore
#' tail-dependence in stock-return pairs. *Applied Financial Economics*,
#' **15**(1), 43\enc{–}{--}51. \doi{10.1080/0960310042000280429}
#' @seealso [plot.chiplot()] draws the chi-plot with its control band;
#'   [summary.chiplot()] counts the points outside it; [chimult()] is the
#'   statistic for several variables in blocks.
#' @export
#' @examples
#' # Old Faithful: the longer an eruption, the longer the wait until the
#' # next one (?faithful), so most points lie above the band.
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
#'
#' # Tail dependence of two stock indices: daily log-returns of DAX and CAC
#' # on joint down days (lower tail) and joint up days (upper tail).
#' returns <- diff(log(EuStockMarkets))
#' summary(chiplot(returns[, c("DAX", "CAC")], tail = "lower"))
#' plot(chiplot(returns[, c("DAX", "CAC")], tail = "upper"))
#'
#' # A formula names the variables in a data frame, as for cor.test();
#' # `index` counts the rows of the data frame.
#' chiplot(~ Murder + Assault, data = USArrests, subset = UrbanPop > 60)
chiplot <- function(x, ...) {
  UseMethod("chiplot")
}

#' @rdname chiplot
#' @export
chiplot.default <- function(x, y = NULL, tail = c("none", "upper", "lower"),
                            na.action = na.omit, ...) {
  call <- user_call("chiplot")
  chkDots(...)
  tail <- tail_choice(tail, call)
  pair <- chiplot_pair(x, y, data_label(substitute(x), "x"),
                       data_label(substitute(y), "y"),
                       na.action, call)
  chiplot_of_pair(pair, tail, call)
}

#' @rdname chiplot
#' @param formula A one-sided formula naming the two variables, `~ a + b`,
#'   as for [stats::cor.test()]; `a` and `b` are looked up in `data`, then
#'   in the formula's environment. A term is a variable or a function of
#'   variables, such as `log(a)`; the other operators of model formulas
#'   (`-`, `*`, `:`, `^`, parentheses, `.`, `0` or `1`) are refused, and
#'   arithmetic goes inside `I()`, as in `~ I(a - b) + c`.
#' @param data A data frame holding the variables of `formula`.
#' @param subset The rows of `data` to use: a logical expression or row
#'   numbers, evaluated in `data`. `index` still counts the rows of `data`.
#' @export
chiplot.formula <- function(formula, data = NULL, subset, na.action = na.omit,
                            tail = c("none", "upper", "lower"), ...) {
  call <- user_call("chiplot")
  chkDots(...)
  tail <- tail_choice(tail, call)
  pair <- formula_pair(formula, data, substitute(subset), na.action,
                       chiplot_consequence, call)
  chiplot_of_pair(pair, tail, call)
}

# The chi-plot of a pair from variable_pair() or formula_pair().
chiplot_of_pair <- function(pair, tail, call) {
  check_complete_pairs(length(pair$x), call)
  pair <- tail_of_pair(pair, tail, call)
  values <- .Call(C_chivals2, pair$x, pair$y)
  values$index <- pair$rows[values$index]
  new_chiplot(values, n = length(pair$x), varnames = pair$names, tail = tail,
              rows = pair$n_rows, discrete = is_discrete(pair$x) || is_discrete(pair$y))
}

# `n` is the number of observations the chi-plot was computed on, and
# `rows` the number of rows of the data as passed, which `index` refers to:
# they differ when na.action or a tail left rows out. `discrete` says
# whether either variable takes few values (is_discrete()), whose ties the
# simulated bands do not allow for (summary() says so). `n_kept`, the number
# of points kept, lets every method tell the whole chi-plot from a part of
# it, however the part was made (`[`, head(), dplyr::filter()).
new_chiplot <- function(values, n, varnames, tail = "none", rows = n,
                        discrete = NA) {
  frame <- data.frame(index = values$index, lambda = values$lambda,
                      chi = values$chi)
  x <- structure(frame, n = n, rows = rows, n_kept = nrow(frame),
                 varnames = varnames, tail = tail, discrete = discrete,
                 class = c("chiplot", "data.frame"))
  # Validators return invisibly, so the constructor returns `x` itself:
  # `chiplot(x, y)` typed at the prompt prints.
  validate_chiplot(x)
  x
}

# Says plainly what is wrong with a chi-plot that is not as new_chiplot()
# made it, so that a method does not fail later with a message about
# something else, or draw and count the wrong thing; returns `x` invisibly
# when it is sound. `arg` is the name the method gives it.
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
    return(sprintf("its column%s %s %s missing",
                   if (length(missing) > 1L) "s" else "",
                   join_words(sprintf("'%s'", missing)),
                   if (length(missing) > 1L) "are" else "is"))
  }
  if (!is.numeric(x$index) || !is.numeric(x$lambda) || !is.numeric(x$chi) ||
      is.object(x$index) || is.object(x$lambda) || is.object(x$chi)) {
    return("its columns 'index', 'lambda' and 'chi' are not all plain numbers")
  }
  problem <- count_attribute_problem(x, "n", "the number of observations", 0)
  if (!is.null(problem)) return(problem)
  n <- attr(x, "n", exact = TRUE)
  problem <- count_attribute_problem(x, "rows", "the number of rows of the data",
                                     n, "'n'")
  if (!is.null(problem)) return(problem)
  rows <- attr(x, "rows", exact = TRUE)
  problem <- count_attribute_problem(x, "n_kept", "the number of points kept", 0)
  if (!is.null(problem)) return(problem)
  n_kept <- attr(x, "n_kept", exact = TRUE)
  if (n_kept > n) {
    return("its attribute 'n_kept', the number of points kept, is larger than its attribute 'n', the number of observations")
  }
  if (anyNA(x$index) || any(x$index < 1 | x$index > rows | x$index != trunc(x$index))) {
    return(sprintf("its column 'index' holds other than row numbers from 1 to %.0f",
                   rows))
  }
  if (sum(!duplicated(x$index)) > n_kept) {
    return("it holds more points than its attribute 'n_kept' says were kept")
  }
  # Chi is a correlation, so within [-1, 1] up to the rounding of its
  # square root (1 + 2.2e-16 happens).
  if (anyNA(x$lambda) || anyNA(x$chi) || any(abs(x$lambda) > 1 + 1e-12) ||
      any(abs(x$chi) > 1 + 1e-12)) {
    return("its columns 'lambda' and 'chi' hold values outside [-1, 1] or missing values")
  }
  varnames <- attr(x, "varnames", exact = TRUE)
  if (!is.character(varnames) || length(varnames) != 2L || anyNA(varnames)) {
    return("its attribute 'varnames' is not the two names of the variables")
  }
  if (!identical(attr(x, "tail", exact = TRUE) %in% c("none", "upper", "lower"), TRUE)) {
    return("its attribute 'tail' is not \"none\", \"upper\" or \"lower\"")
  }
  leading <- attr(x, "leading", exact = TRUE)
  if (!is.null(leading) && !is_whole_number(leading)) {
    return("its attribute 'leading' is not a number of rows")
  }
  NULL
}

# What is wrong with attribute `name` of `x`, which must be a whole number
# of at least `minimum` (the count it holds is `meaning`); NULL when
# nothing is.
count_attribute_problem <- function(x, name, meaning, minimum,
                                    minimum_label = format(minimum)) {
  value <- attr(x, name, exact = TRUE)
  if (is.null(value)) {
    return(sprintf("its attribute '%s', %s, is missing", name, meaning))
  }
  if (!is_whole_number(value) || value < minimum) {
    return(sprintf("its attribute '%s', %s, is not a whole number of at least %s",
                   name, meaning, minimum_label))
  }
  NULL
}

#' Plot a chi-plot
#'
#' Draws the chi-plot in base graphics: lambda on \eqn{[-1, 1]} horizontally,
#' chi on \eqn{[-1, 1]} vertically (or zoomed to the points and the band), a
#' line at chi = 0 and a control band at
#' \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)} for each chosen level, each level
#' with its own line type, named in a legend. `autoplot()` draws the same
#' picture with ggplot2 and returns it as a `ggplot` object.
#' n is the number of observations of the chi-plot (the complete pairs,
#' unless [chiplot()] was given `na.action = na.pass`).
#'
#' Three bands:
#' \describe{
#'   \item{`"simulated"` (the default)}{pointwise constants simulated for
#'     this n, read from a table shipped with the package, so drawing needs
#'     no simulation; levels 0.8, 0.85, 0.9, 0.95, 0.975, 0.99 and 0.995. A
#'     share 1 - `level` of the points of independent variables lies
#'     outside (from n = 30 on; below that chi takes few values and the
#'     share is what the table measured, often less), as the figures on the
#'     help page of [chiplot_band()] show.}
#'   \item{`"fisher-switzer"`}{the constants c that Fisher and Switzer
#'     (2001) give: 1.54, 1.78 and 2.18 for 90, 95 and 99 percent. They are
#'     asymptotic, and at every n a larger share of independent points lies
#'     outside than 1 - `level`: about 7.4 percent outside the 95 percent
#'     band, 12.3 outside the 90 and 2.9 outside the 99 percent band, from
#'     n = 40 to n = 10,000 alike (see [chiplot_band()]). The legend calls
#'     it "asymptotic", and [summary.chiplot()] prints the measured share
#'     beside it.}
#'   \item{a [chiplot_band()] object}{a band simulated for this n,
#'     pointwise or simultaneous (a whole independent chi-plot stays inside
#'     with probability `level`): the way to judge a chi-plot at a glance.
#'     Its levels are drawn unless `level` picks some of them.}
#' }
#'
#' The title names the variables (by their short names: `waiting` for
#' `faithful$waiting`) and the tail; a note under it says how many
#' observations were kept. Up to 500 points are drawn as open circles; more
#' as small filled points that grow more transparent as n grows, so that
#' the band stays visible at n = 20,000. The legend goes to the corner
#' where it covers the fewest points; the labels of `label` are moved apart
#' when their points are close, with a line to a label moved aside.
#'
#' `autoplot()` draws in the theme in use (set one with
#' `ggplot2::theme_set()` or add it), and its data are the chi-plot's own
#' columns, `index`, `lambda`, `chi` and any added to it, so that
#' `autoplot(cp) + ggplot2::aes(colour = index)` colours the points by row.
#' Its range, \eqn{[-1, 1]}{[-1, 1]} or the zoomed one, is a default the
#' scales take in, not a fixed window: `+ ggplot2::xlim(-0.5, 0.5)` or
#' `+ ggplot2::scale_y_continuous(limits = c(-0.2, 0.6))` shows what it
#' asks for, and the line at chi = 0 and the band lines run across whatever
#' range is shown.
#'
#' @param x A `"chiplot"` object from [chiplot()].
#' @param level The levels of the control bands to draw; `NULL` draws no
#'   band.
#' @param zoom `FALSE` (the default) shows chi on \eqn{[-1, 1]}, the scale on
#'   which chi-plots are compared; `TRUE` zooms the chi axis in on the points
#'   and the band, which at large n is a thin strip around 0.
#' @param label The number of points to label with their row numbers: those
#'   with the largest absolute chi.
#' @param band `"simulated"` (the default), `"fisher-switzer"`, or a band
#'   from [chiplot_band()] simulated for the chi-plot's n; see Details.
#' @param ... Graphics arguments passed on to [graphics::plot.default()],
#'   overriding the defaults (`main`, `xlab`, `ylab`, `xlim`, `pch`, `col`,
#'   ...). A per-point `col`, `bg`, `pch`, `cex` or `lwd` may have one value
#'   per row of the data as given to [chiplot()]; it is matched to the kept
#'   points through their `index`. Unused by `autoplot()`.
#' @return `plot()` returns `x` invisibly, `autoplot()` a `ggplot` object.
#' @references
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239.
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
#'
#' # Large n: the chi axis zoomed in on the band, the 3 largest |chi| named.
#' set.seed(1)
#' u <- rnorm(5000)
#' plot(chiplot(u, u + rnorm(5000, sd = 3)), zoom = TRUE, label = 3)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(cp, level = c(0.9, 0.95, 0.99))
#' }
plot.chiplot <- function(x, level = 0.95, band = "simulated",
                         zoom = FALSE, label = 0L, ...) {
  call <- sys.call()
  validate_chiplot(x, "x", call)
  if (missing(level)) level <- default_band_level(band)
  label <- check_label_count(label, call)
  coords <- chiplot_coords(x, level, band, zoom, call)
  points <- coords$points
  style <- point_style(nrow(points))
  defaults <- list(xlim = coords$xlim, ylim = coords$ylim,
                   xlab = coords$xlab, ylab = coords$ylab, main = coords$title,
                   pch = style$pch, cex = style$cex, col = style$col)
  args <- plot_arguments(defaults, list(...), data_rows(x), points$row)
  draw_points(points$x, points$value, args)
  graphics::abline(h = 0, col = reference_colours$zero)
  draw_level_lines(coords$lines, coords$band_label, points)
  draw_row_labels(points, extreme_rows(points$value, label), NULL)
  graphics::mtext(coords$subtitle, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

# What a chi-plot draws: its points (with the rows they stand for), the
# band lines, the ranges, and the words around them. Shared by plot() and
# autoplot(), and checked by value in the tests.
chiplot_coords <- function(x, level, band, zoom, call) {
  if (!isTRUE(zoom) && !isFALSE(zoom)) {
    stop_for_call("'zoom' must be TRUE or FALSE.", call)
  }
  n <- attr(x, "n", exact = TRUE)
  lines <- if (is.null(level)) {
    data.frame(level = numeric(0), c = numeric(0), limit = numeric(0))
  } else {
    band_limits(band, level, n, call)
  }
  names <- vapply(attr(x, "varnames"), short_label, "", USE.NAMES = FALSE)
  tail <- attr(x, "tail", exact = TRUE)
  list(points = data.frame(row = x$index, x = x$lambda, value = x$chi),
       lines = lines,
       band_label = if (is.null(attr(lines, "label"))) "" else attr(lines, "label"),
       xlim = c(-1, 1),
       ylim = if (zoom) zoomed_range(c(x$chi, -lines$limit, lines$limit)) else c(-1, 1),
       xlab = "lambda", ylab = "chi",
       title = sprintf("%s of %s and %s", chiplot_title(tail), names[1L], names[2L]),
       subtitle = chiplot_count_phrase(x))
}

# The chi axis of a zoomed chi-plot: the points and the band lines with a
# margin of 5%, within [-1, 1].
zoomed_range <- function(values) {
  values <- values[is.finite(values)]
  if (!length(values)) return(c(-1, 1))
  span <- range(values)
  margin <- 0.05 * max(diff(span), 1e-3)
  c(max(-1, span[1L] - margin), min(1, span[2L] + margin))
}

# How much of the chi-plot `x` is: "whole" (all the points kept, in any
# order), "first" (its first rows, from head() or x[1:k, ]) or "selection"
# (any other part: x[i, ], dplyr::filter(), ...). Told from the number of
# points kept at construction, so a part made without `[` is still seen
# as one.
chiplot_part <- function(x) {
  n_kept <- attr(x, "n_kept", exact = TRUE)
  if (nrow(x) == n_kept && !anyDuplicated(x$index)) return("whole")
  leading <- attr(x, "leading", exact = TRUE)
  if (identical(as.integer(leading), nrow(x)) &&
      !is.unsorted(x$index, strictly = TRUE)) {
    return("first")
  }
  "selection"
}

# "266 of 272 observations kept", for a tail "661 of the 668 observations
# below both medians kept", and for a part of a chi-plot "a selection of 84
# of the 266 points kept (of 272 observations)", so that a part cannot be
# read as all that was kept.
chiplot_count_phrase <- function(x) {
  n <- as.integer(attr(x, "n", exact = TRUE))
  tail <- attr(x, "tail", exact = TRUE)
  observations <- if (tail == "none") {
    sprintf("%d observations", n)
  } else {
    sprintf("the %d observations %s both medians", n,
            if (tail == "upper") "above" else "below")
  }
  part <- chiplot_part(x)
  if (part == "whole") {
    return(sprintf("%d of %s kept", nrow(x), observations))
  }
  sprintf("%s %d of the %d points kept (of %s)",
          if (part == "first") "first" else "a selection of", nrow(x),
          as.integer(attr(x, "n_kept", exact = TRUE)), observations)
}

# The number of rows of the data that a chi-plot's index refers to.
data_rows <- function(x) {
  rows <- attr(x, "rows", exact = TRUE)
  if (is.null(rows)) attr(x, "n", exact = TRUE) else rows
}

#' @rdname plot.chiplot
#' @param object A `"chiplot"` object, for `autoplot()`.
#' @exportS3Method ggplot2::autoplot
autoplot.chiplot <- function(object, level = 0.95, band = "simulated",
                             zoom = FALSE, label = 0L, ...) {
  call <- sys.call()
  validate_chiplot(object, "object", call)
  if (missing(level)) level <- default_band_level(band)
  label <- check_label_count(label, call)
  coords <- chiplot_coords(object, level, band, zoom, call)
  # The chi-plot's own columns, so that `+ aes(colour = index)`, or a
  # column the user added, can be mapped; the theme is the user's.
  ggplot2::ggplot(as.data.frame(object),
                  ggplot2::aes(x = .data$lambda, y = .data$chi)) +
    gg_hline(0) +
    gg_points(nrow(coords$points)) +
    gg_level_lines(coords$lines, coords$band_label) +
    gg_row_labels(coords$points, extreme_rows(coords$points$value, label),
                  NULL, coords$xlim, coords$ylim) +
    ggplot2::labs(x = coords$xlab, y = coords$ylab, title = coords$title,
                  subtitle = coords$subtitle) +
    gg_default_range(coords$xlim, coords$ylim)
}

#' Print and summarise a chi-plot
#'
#' `print()` shows the variables, how many observations were kept, and the
#' first rows of the values. `summary()` counts the kept points that lie
#' outside the control band of [plot.chiplot()] at each chosen level, next
#' to the share expected of independent variables.
#'
#' A subset of rows (`x[i, ]`, [head()], `dplyr::filter()`) stays a
#' chi-plot of the same data, with the same n; a subset without one of the
#' columns `index`, `lambda` and `chi` becomes a plain data frame. Every
#' method tells a part from the whole by the number of points kept that
#' [chiplot()] recorded, so the header, the summary and the plot's note say
#' "first 3 of the 266 points kept (of 272 observations)" or "a selection
#' of 84 of the 266 points kept", however the part was made. Columns added
#' to a chi-plot (`x$group <- ...`) are kept, printed and returned by
#' `as.data.frame()`.
#'
#' Every method first checks that its object is a chi-plot as [chiplot()]
#' made it, and otherwise says what is wrong with it (an attribute lost, a
#' column removed).
#'
#' @param x A `"chiplot"` object from [chiplot()], or its summary.
#' @param object A `"chiplot"` object from [chiplot()].
#' @param level The control-band levels to count (see [plot.chiplot()]).
#' @param band The band: `"simulated"` (the default), `"fisher-switzer"`,
#'   or a band from [chiplot_band()], as for [plot.chiplot()].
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
#'   level: `level`, `c`, `limit` (\eqn{c / \sqrt{n}}{c / sqrt(n)}),
#'   `outside` (points with |chi| above the limit), `share` (`outside`
#'   divided by `kept`) and `expected`, the share of the points of
#'   independent variables that lie outside that band, as measured by
#'   simulation (for the simulated pointwise band 1 - `level` from n = 30
#'   on; for the Fisher-Switzer band about 7.4% at 95%; for a
#'   [chiplot_band()] object the share its own simulation found outside,
#'   which for a simultaneous band is far below 1 - `level`, since that
#'   level is the chance that a whole chi-plot stays inside); `band_type`,
#'   `"pointwise"` or `"simultaneous"`; and `band_label`, the name of the band. `as.data.frame()` returns the values as a plain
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
  digits <- check_digits(digits, sys.call())
  call <- sys.call()
  if (print_as_plain(x, "chiplot", rows, digits, call)) return(invisible(x))
  # Every column, those added with `$<-` or dplyr::mutate() included.
  values <- as.data.frame(x)
  shown <- rows_to_show(rows, nrow(values), call)
  cat(chiplot_header(x), "\n", sep = "")
  print_first_rows(values, shown, "row", "as.data.frame()", digits)
  invisible(x)
}

# The first line of print(): which chi-plot, and how many points of how
# many observations.
chiplot_header <- function(x) {
  names <- attr(x, "varnames", exact = TRUE)
  sprintf("%s of %s and %s: %s", chiplot_title(attr(x, "tail", exact = TRUE)),
          names[1L], names[2L], chiplot_count_phrase(x))
}

# Whether `v` takes so few values that its ties move the bands' shares.
is_discrete <- function(v) length(unique(v)) <= 10L

#' @rdname chiplot-methods
#' @export
summary.chiplot <- function(object, level = 0.95, band = "simulated",
                            ...) {
  call <- sys.call()
  validate_chiplot(object, "object", call)
  if (missing(level)) level <- default_band_level(band)
  limits <- band_limits(band, level, attr(object, "n", exact = TRUE), call)
  kept <- nrow(object)
  counts <- data.frame(level = limits$level, c = limits$c, limit = limits$limit)
  counts$outside <- vapply(limits$limit,
                           function(limit) sum(abs(object$chi) > limit),
                           integer(1L))
  counts$share <- counts$outside / kept
  # What independent variables would leave outside this band at this n,
  # measured by simulation, so that the comparison printed is a fair one.
  counts$expected <- limits$expected
  structure(list(varnames = attr(object, "varnames", exact = TRUE),
                 n = attr(object, "n", exact = TRUE), kept = kept,
                 n_kept = attr(object, "n_kept", exact = TRUE),
                 part = chiplot_part(object),
                 band = counts, band_label = attr(limits, "label"),
                 band_type = attr(limits, "type"),
                 tail = attr(object, "tail", exact = TRUE),
                 discrete = isTRUE(attr(object, "discrete", exact = TRUE))),
            class = "summary.chiplot")
}

#' @rdname chiplot-methods
#' @export
print.summary.chiplot <- function(x, ...) {
  validate_summary_chiplot(x, "x", sys.call())
  cat(sprintf("%s of %s and %s\n", chiplot_title(x$tail), x$varnames[1L],
              x$varnames[2L]))
  cat(sprintf("  observations: %d\n", as.integer(x$n)))
  part <- if (is.null(x$part)) "whole" else x$part
  if (part == "whole") {
    cat(sprintf("  points kept:  %d\n", x$kept))
  } else {
    cat(sprintf("  points:       %d, %s of the %d kept\n", x$kept,
                if (part == "first") "the first" else "a selection",
                as.integer(x$n_kept)))
  }
  band <- x$band
  shown <- data.frame(
    band = sprintf("%s%%", format(100 * band$level)),
    limit = sprintf("+/-%.4f", band$limit),
    outside = band$outside,
    share = ifelse(is.nan(band$share), "-", sprintf("%.1f%%", 100 * band$share)),
    expected = ifelse(is.na(band$expected), "-",
                      sprintf(ifelse(band$expected > 0 & band$expected < 0.001,
                                     "%.2f%%", "%.1f%%"),
                              100 * band$expected)))
  names(shown)[1L] <- if (is.null(x$band_label)) "control band" else x$band_label
  print(shown, row.names = FALSE, right = TRUE)
  if (identical(x$band_type, "simultaneous")) {
    cat(paste0("'expected' is the share of single points of independent ",
               "variables outside this simultaneous band;\na whole ",
               "independent chi-plot lies inside it with probability 'level'.\n"))
  }
  if (isTRUE(x$discrete)) cat(discrete_band_note, sep = "\n")
  invisible(x)
}

# Measured by tools/band-discrete-share.R (see ?chiplot_band, Discrete
# data): the bands are simulated for untied data, and the ties of a
# variable of a few values push a little more of the points of independent
# variables outside them. With more than 10 values the effect was below
# the simulation's error, so only fewer values get the note.
discrete_band_note <- c(
  "Note: a variable takes 10 values or fewer; 'expected' is for untied data.",
  "For independent discrete data, up to 6.3% of the points lay outside the 95%",
  "band at n = 32, 5.4% at n = 100 and 5.3% at n = 500 (see ?chiplot_band).")

#' @rdname chiplot-methods
#' @export
`[.chiplot` <- function(x, ...) {
  validate_chiplot(x, "x", sys.call())
  # Row subsets stay chi-plots of the same data (same n and names); a part
  # without one of the three columns is no chi-plot any more, so it becomes
  # a plain data frame.
  part <- subset_or_refuse(NextMethod(), sys.call())
  if (!is.data.frame(part)) return(part)
  kept <- c("n", "rows", "n_kept", "varnames", "tail", "discrete")
  if (!all(c("index", "lambda", "chi") %in% names(part))) {
    for (name in c(kept, "leading")) attr(part, name) <- NULL
    class(part) <- "data.frame"
    return(part)
  }
  for (name in kept) attr(part, name) <- attr(x, name, exact = TRUE)
  # Whether the part is the first rows of the chi-plot in observation
  # order, for the headers; the number of rows it applies to, so that a
  # part of the part made another way is not taken for the first rows.
  leading <- chiplot_part(x) != "selection" &&
    !is.unsorted(x$index, strictly = TRUE) &&
    identical(part$index, x$index[seq_len(nrow(part))])
  attr(part, "leading") <- if (leading) nrow(part) else NULL
  class(part) <- class(x)
  part
}

#' @rdname chiplot-methods
#' @export
as.data.frame.chiplot <- function(x, row.names = NULL, optional = FALSE, ...) {
  validate_chiplot(x, "x", sys.call())
  # Every column, those a user added included, in their order.
  values <- x
  values <- as_plain_frame(values, "chiplot")
  class(values) <- "data.frame"
  row.names(values) <- if (is.null(row.names)) NULL else row.names
  values
}
