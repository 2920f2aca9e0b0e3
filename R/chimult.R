#' Multivariate dependence statistic of blocks of variables
#'
#' For every observation (row) of a numeric matrix whose columns are cut
#' into consecutive blocks, computes a standardised statistic that compares
#' the share of observations dominating it in all blocks at once with the
#' product of the shares dominating it block by block. Where the blocks are
#' independent the statistic scatters around 0 like a standard normal
#' value; values far from 0 show observations around which the blocks
#' depend on each other.
#'
#' Observation j dominates observation i in column c when \eqn{x_{ic} > 0}
#' and \eqn{x_{jc} \le x_{ic}}, or when \eqn{x_{ic} \le 0} and
#' \eqn{x_{jc} > x_{ic}}: the direction of the comparison follows the sign
#' of i's own value, so the comparisons look outward from the origin, and
#' where the origin lies matters (see `center`). It dominates i in a block
#' when it does so in every column of the block. With n observations,
#' \eqn{p_0} the share dominating i in all
#' blocks and \eqn{p_k} the share dominating it in block k (a share of 0
#' is raised to 1/n and a share of 1 lowered to 1 - 1/n), the statistic is
#' \deqn{\sqrt{n}\,(p_0 - P) / \sqrt{(1 - S P) P},}{sqrt(n) (p0 - P) / sqrt((1 - S P) P),}
#' with \eqn{P = \prod_k p_k}{P = p1 p2 ... pK} and
#' \eqn{S = 1 + \sum_k (1 - p_k) / p_k}{S = 1 + sum_k (1 - pk) / pk}.
#'
#' Missing values: by default (`na.action = na.exclude`) the statistic is
#' computed on the complete rows, and the incomplete rows get `NA`, so the
#' result still has one value per row; `na.omit` returns the values of the
#' complete rows only, and `na.fail` stops with an error. `na.pass` hands
#' missing values to the routine, whose comparisons with `NA` or `NaN`
#' fail: a missing value in row i lets no observation dominate i in that
#' column, and one in row j keeps j from dominating anyone there. That rule
#' manufactures dependence: for two independent standard normal columns of
#' 500 rows with 20% of the values missing at random (200 data sets), the
#' values had mean 1.13 and standard deviation 4.34 with `na.pass`, against
#' 0.04 and 1.05 on the complete rows. A function of your own gets the
#' matrix with the row numbers as row names and must return a subset of the
#' rows, each at most once, in any order (see [chiplot()]).
#'
#' A constant column (or one with only missing values) gets a warning: the
#' observations do not differ in it, and the statistic carries no
#' information about it (`chimult(matrix(0, 1000, 2))` gives
#' \eqn{\sqrt{1000} = 31.6}{sqrt(1000) = 31.6} in every row).
#'
#' Non-finite results are kept: `NaN` for a single observation;
#' `NaN` or 0 for a single block, where joint and block shares coincide and
#' the statistic is 0/0 up to rounding; and `-Inf` for every row of a matrix
#' with no columns and no blocks.
#'
#' The counting is exact, by a word-parallel bitset method for up to 65535
#' observations and by direct pairwise comparison above that.
#'
#' @section Speed near n = 65,535:
#' The bitset method is the faster of the two. On our test machine (d = 4,
#' `D = c(2, 2)`) one call takes 0.33 s at n = 65,535 and 1.0 s at
#' n = 65,536, where direct counting takes over; so time steps up by about
#' three at that size, and grows as \eqn{n^2}{n^2} beyond it.
#'
#' The bitset method asks for a working block of
#' \eqn{8 \lceil n/64 \rceil (2n + 1)}{8 ceiling(n/64) (2n + 1)} bytes, 1 GiB at
#' n = 65,535, but takes large inputs in chunks of observations whose rows
#' stay within 8 MiB, so that only about 14 MiB of the block is ever
#' touched. The operating system supplies memory one page at a time on
#' first use, which on some machines, virtual machines especially, costs
#' more than the counting: version 0.3.0, which touched the whole block,
#' took 4.8 s at n = 65,535 on the same machine. No memory setting is
#' needed. (Starting R with `GLIBC_TUNABLES=glibc.malloc.hugetlb=1`, which
#' made that version's calls take 2.3 s, now makes them slightly slower,
#' 0.43 s; the results are identical either way, and the package sets no
#' such option itself.)
#'
#' @section Reading the sign:
#' A value is positive when more observations dominate row i in all blocks
#' at once than independence would give, and negative when fewer do. Since
#' dominance looks outward from the origin, the sign says which way the
#' blocks' values run together \emph{as seen from row i's quadrant around
#' the origin}, not the direction of the dependence. In positively
#' correlated data, a row in a quadrant where the blocks agree in sign
#' (both above or both below the centre) scores high, and a row where they
#' disagree scores low. For 400 rows of two standard normal columns with
#' correlation 0.7 (`set.seed(1); x <- rnorm(400); y <- 0.7 * x +
#' sqrt(0.51) * rnorm(400)`), all 106 rows in the discordant quadrants
#' (`x * y < 0`) score at most -1.96, and 289 of the 294 rows in the
#' concordant ones above 1.96. So values beyond the reference lines, of
#' either sign, are evidence of dependence; a negative value is no sign of
#' negative dependence, and the share of values beyond +/-1.96 is not the
#' share of observations "involved" in it. To learn the direction of a dependence,
#' look at the data or at [chiplot()]s of pairs of columns.
#'
#' The origin decides every comparison, so the verdict on a row depends on
#' it: with `center = "median"` or `"mean"` the columns are centred on the
#' complete rows before anything is counted. The default `"none"` takes
#' the data as they are (the values of the routine itself). Left to its
#' default, it warns (class `brenzel_warning_center`) when a column lies
#' entirely on one side of 0, since every comparison in it then runs one
#' way; `center = "none"` given explicitly says the origin is meant and
#' silences the warning. Centring by the median and by the mean can disagree on
#' skewed columns: for `MASS::Boston[c("crim", "zn", "indus", "lstat")]` as
#' two blocks of two, the two centrings put 98 of the 506 rows on opposite
#' sides of +/-1.96, and for `quakes[c("lat", "long", "depth", "mag")]` 98
#' of the 1000.
#'
#' @param X A numeric, integer or logical matrix, or a data frame with
#'   columns of those types; rows are observations. A matrix column of a
#'   data frame counts as its columns, and a matrix or column with a class
#'   of its own is converted by its `as.double()` method.
#' @param D The block sizes: whole numbers, each at least 1, summing to
#'   `ncol(X)`. Block k covers the `D[k]` columns after those of the blocks
#'   before it. The default puts every column in a block of its own.
#' @param na.action A function (or its name) that handles missing values:
#'   [stats::na.exclude()] (the default), [stats::na.omit()],
#'   [stats::na.pass()] or [stats::na.fail()]; see Details.
#' @param center Where the comparisons start from (see the section on the
#'   sign): `"none"` (the default) for the origin of the data as given,
#'   `"median"` or `"mean"` to subtract each column's median or mean over
#'   the complete rows, or a numeric vector of one value per column, to be
#'   subtracted from it.
#' @return An object of class `"chimult"`: a numeric vector with one value
#'   per row of `X` (per complete row with `na.omit`), named by the row
#'   names of `X` if it has any, and the attribute `"D"`, the block sizes as
#'   integers.
#' @seealso [plot.chimult()] for the index and normal Q-Q plots;
#'   [chimult_test()] for a permutation test and a Q-Q plot with its
#'   envelope; [chiplot()] for two variables.
#' @export
#' @examples
#' # Sepal and petal measurements of iris, centred on their medians, as two
#' # blocks of two.
#' stat <- chimult(iris[1:4], D = c(2, 2), center = "median")
#' stat
#' plot(stat, col = as.integer(iris$Species))
#' plot(stat, type = "qq")
#'
#' # Incomplete rows get NA; the others the statistic of the complete rows.
#' air <- scale(airquality[c("Ozone", "Solar.R", "Wind", "Temp")])
#' summary(as.vector(chimult(air, D = c(1, 1, 2))))
#'
#' # The same blocks named in a formula, separated by |.
#' chimult(~ Ozone | Solar.R | Wind + Temp, data = as.data.frame(air))
#'
#' # The origin decides the verdict: centring by mean or median.
#' by_mean <- chimult(iris[1:4], D = c(2, 2), center = "mean")
#' table(mean = abs(by_mean) > 1.96, median = abs(stat) > 1.96)
chimult <- function(X, ...) {
  UseMethod("chimult")
}

#' @rdname chimult
#' @param ... Unused (a warning names any argument given here).
#' @export
chimult.default <- function(X, D = rep(1L, ncol(X)), na.action = na.exclude,
                            center = "none", ...) {
  call <- user_call("chimult")
  chkDots(...)
  wide_columns <- matrix_columns(X)
  # The default of 'D' is evaluated after this line, so it counts the
  # columns of the matrix, matrix columns of a data frame included.
  X <- numeric_matrix(X, call)
  D <- block_sizes(D, call, ncol(X))
  if (length(wide_columns) && sum(as.double(D)) != ncol(X)) {
    stop_for_call(sprintf(paste(
      "'D' must sum to the number of columns of 'X', %d, where a matrix",
      "column of a data frame counts as several (%s); these sizes sum to %.0f."),
      ncol(X), describe_wide_columns(wide_columns), sum(as.double(D))), call)
  }
  check_block_sum(D, ncol(X), call)
  chimult_of_matrix(X, D, na.action, center, call,
                    warn_center = missing(center))
}

#' @rdname chimult
#' @param formula A one-sided formula naming the columns block by block,
#'   the blocks separated by `|`: `~ a + b | c + d` is two blocks of two
#'   columns. A term may be a matrix, which counts as its columns. A term
#'   is a variable or a function of variables, such as `log(a)`; the other
#'   operators of model formulas (`-`, `*`, `:`, `^`, parentheses, `.`,
#'   `0` or `1`) are refused, and arithmetic goes inside `I()`.
#' @param data A data frame holding the variables of `formula`.
#' @param subset The rows of `data` to use: a logical expression or row
#'   numbers, evaluated in `data`.
#' @export
chimult.formula <- function(formula, data = NULL, subset,
                            na.action = na.exclude, center = "none", ...) {
  call <- user_call("chimult")
  chkDots(...)
  blocks <- formula_blocks(formula, data, substitute(subset), call)
  chimult_of_matrix(blocks$X, blocks$D, na.action, center, call,
                    warn_center = missing(center))
}

# The statistic of a checked matrix and block sizes, one value per row,
# the columns centred as `center` says on the rows na.action keeps.
chimult_of_matrix <- function(X, D, na.action, center, call,
                              warn_center = TRUE) {
  center <- check_center(center, ncol(X), call)
  complete <- chimult_rows(X, na.action, call)
  complete$data <- centre_columns(complete$data, center, colnames(X), call,
                                  warn_center)
  values <- .Call(C_chimult, complete$data, D)
  values <- values_by_row(values, complete, rownames(X))
  new_chimult(values, D)
}

# `center` checked: "none", "median", "mean" or one finite number per
# column.
check_center <- function(center, n_columns, call) {
  if (is.character(center) && length(center) == 1L && !is.na(center)) {
    hit <- pmatch(center, c("none", "median", "mean"))
    if (!is.na(hit)) return(c("none", "median", "mean")[hit])
  }
  if (is.numeric(center) && !is.object(center) &&
      length(center) == n_columns && all(is.finite(center))) {
    return(as.double(center))
  }
  stop_for_call(sprintf(paste(
    "'center' must be \"none\", \"median\", \"mean\" or a numeric vector",
    "of %d finite values, one per column of 'X'."), n_columns), call)
}

# The columns of X moved so that `center` is their origin. With "none" by
# default (`warn`), a warning for the columns on one side of 0, where
# every comparison runs the same way (a constant column has its own
# warning).
centre_columns <- function(X, center, names, call, warn = TRUE) {
  if (!ncol(X)) return(X)
  if (is.null(names)) names <- as.character(seq_len(ncol(X)))
  if (identical(center, "none")) {
    if (warn) warn_one_sided_columns(X, names, call)
    return(X)
  }
  origin <- if (is.numeric(center)) {
    center
  } else {
    average <- if (center == "median") stats::median else mean
    apply(X, 2L, function(column) average(column, na.rm = TRUE))
  }
  # A column with only missing values has no centre; it stays as it is.
  origin[!is.finite(origin)] <- 0
  X - rep(origin, each = nrow(X))
}

warn_one_sided_columns <- function(X, names, call) {
  side <- apply(X, 2L, function(column) {
    present <- column[!is.na(column)]
    if (length(present) < 2L || all(present == present[1L])) return("")
    if (all(present > 0)) "above" else if (all(present <= 0)) "at or below" else ""
  })
  one_sided <- side != ""
  if (!any(one_sided)) return(invisible())
  several <- sum(one_sided) > 1L
  where <- if (length(unique(side[one_sided])) == 1L) {
    sprintf("%s 0", side[one_sided][1L])
  } else {
    "on one side of 0"
  }
  warn_brenzel(sprintf(paste(
    "%s %s of 'X' %s entirely %s, so every comparison in %s runs the same",
    "way and the sign of the statistic says where a row lies, not how the",
    "blocks depend; center = \"median\" or \"mean\" centres the columns,",
    "and center = \"none\" given explicitly keeps the origin without this",
    "warning."),
    if (several) "Columns" else "Column",
    join_words(sprintf("'%s'", names[one_sided])),
    if (several) "lie" else "lies", where, if (several) "them" else "it"),
    call, class = "brenzel_warning_center")
}


# The rows of 'X' that the statistic is computed on, after `na.action`,
# with a warning for each column that cannot order them.
chimult_rows <- function(X, na.action, call) {
  complete <- apply_na_action(X, na.action, call)
  columns <- lapply(seq_len(ncol(complete$data)),
                    function(k) complete$data[, k])
  names <- colnames(X)
  if (is.null(names)) names <- as.character(seq_len(ncol(X)))
  warn_constant_variables(
    columns, names, "of 'X'",
    "so the observations do not differ in it and the statistic carries no information about its dependence on the other columns",
    call)
  complete
}

# The values of the complete rows, given back by row: one value per row of
# the data as passed, NA for the rows na.exclude() set aside; or, after
# na.omit(), one per remaining row, named by its row name.
values_by_row <- function(values, complete, row_names) {
  if (complete$excluded) {
    by_row <- rep(NA_real_, complete$n_rows)
    by_row[complete$rows] <- values
    names(by_row) <- row_names
    return(by_row)
  }
  names(values) <- row_names[complete$rows]
  values
}

new_chimult <- function(values, D) {
  x <- structure(values, D = D, class = "chimult")
  validate_chimult(x)
  x
}

# Says plainly what is wrong with a statistic that is not as new_chimult()
# made it; returns `x` invisibly when it is sound. `arg` is the name the
# method gives it.
validate_chimult <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- chimult_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "block statistic", problem,
                 "chimult() of the data makes a new one.", call)
  }
  invisible(x)
}

chimult_problem <- function(x) {
  if (!is.double(x) || !is.null(dim(x))) {
    return("it is not a plain vector of numbers")
  }
  D <- attr(x, "D", exact = TRUE)
  if (is.null(D)) return("its attribute 'D', the block sizes, is missing")
  if (!is.integer(D) || anyNA(D) || any(D < 1L)) {
    return("its attribute 'D' is not a vector of block sizes of 1 or more")
  }
  NULL
}

#' Print and plot the multivariate statistic
#'
#' `print()` shows the block layout, the range of the finite values, the
#' number of non-finite ones and the first values. `plot()` draws either the
#' statistic against the row number (`type = "index"`) or a normal Q-Q plot
#' (`type = "qq"`).
#'
#' In the index plot, reference lines mark
#' \eqn{\pm z_{(1 + level) / 2}}{+/- qnorm((1 + level) / 2)}, the
#' standard normal quantiles that a single value of independent blocks stays
#' within with probability `level` (1.96 for 0.95). The lines are
#' pointwise: among many independent observations, about a share
#' 1 - `level` of them lies outside by chance. The Q-Q plot draws the finite
#' values against standard normal quantiles with the identity line. The
#' values of one sample are correlated, so even for independent blocks the
#' points stray from that line far more than independent normal values
#' would; to judge a Q-Q plot, draw it with the permutation envelope of
#' [chimult_test()]: `plot(chimult_test(X, D))`.
#'
#' Every method first checks that its object is a statistic as [chimult()]
#' made it, and otherwise says what is wrong with it.
#'
#' Each level gets its own line type, named in a legend. A note under the
#' title gives the block sizes. Non-finite values (`NaN`, `-Inf`) are left
#' out of both plots, and the note says how many. Up to 500 points are drawn
#' as open circles; more as small filled points that grow more transparent
#' as n grows, so that the reference lines stay visible. `label = k` names
#' the k rows with the largest absolute values.
#'
#' `autoplot()` draws the same picture with ggplot2 (which must be
#' installed), in the theme in use, and returns the `ggplot` object, to
#' which layers, scales and themes can be added; its range is a default
#' that `+ ggplot2::xlim()` or `+ ggplot2::ylim()` replaces. Its data have
#' the columns `index` (the row), `value` and, for the Q-Q plot,
#' `quantile`, so that `+ ggplot2::aes(colour = index)` can be added.
#'
#' @param x A `"chimult"` object from [chimult()].
#' @param type `"index"` or `"qq"`.
#' @param label The number of rows to name on the plot: those with the
#'   largest absolute values, by their row names (or numbers).
#' @param level For `type = "index"`, the levels of the reference lines:
#'   numbers strictly between 0 and 1; `NULL` draws none. Not used by the
#'   Q-Q plot.
#' @param digits Significant digits for the values.
#' @param rows The number of values to print: a whole number, 0 or more,
#'   or `Inf` for all.
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()], overriding the defaults; a per-point `col`,
#'   `bg`, `pch`, `cex` or `lwd` with one value per row of the data is
#'   matched to the points drawn. Unused by `print()`.
#' @return `print()` and `plot()` return `x` invisibly; `autoplot()` returns
#'   a `ggplot` object.
#' @seealso [chimult()]
#' @name chimult-methods
#' @examples
#' X <- scale(iris[1:4], scale = FALSE)
#' stat <- chimult(X, D = c(2, 2))
#' print(stat, rows = 5)
#' plot(stat, level = c(0.95, 0.99), col = as.integer(iris$Species))
#' plot(stat, type = "qq")
#' plot(stat, label = 3)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(stat, level = c(0.95, 0.99), label = 3)
#' }
NULL

#' @rdname chimult-methods
#' @export
print.chimult <- function(x, digits = max(3L, getOption("digits") - 3L),
                          rows = 10L, ...) {
  digits <- check_digits(digits, sys.call())
  call <- sys.call()
  validate_chimult(x, "x", call)
  D <- attr(x, "D", exact = TRUE)
  values <- as.vector(x)
  shown <- rows_to_show(rows, length(values), call)
  cat(sprintf("Multivariate dependence statistic of %d observations, %s\n",
              length(values), describe_blocks(D)))
  finite <- values[is.finite(values)]
  if (length(finite)) {
    cat(sprintf("  finite values: %d, from %s to %s (median %s)\n",
                length(finite), format(min(finite), digits = digits),
                format(max(finite), digits = digits),
                format(stats::median(finite), digits = digits)))
  }
  n_other <- length(values) - length(finite)
  if (n_other) {
    cat(sprintf("  non-finite values: %d (%s)\n", n_other,
                describe_non_finite(values)))
  }
  named <- values
  names(named) <- names(x)
  print_first_rows(named, shown, "value", "as.vector()", digits)
  invisible(x)
}

describe_blocks <- function(D) {
  if (!length(D)) return("no blocks")
  if (length(D) == 1L) {
    return(sprintf("1 block of %d column%s", D, if (D == 1L) "" else "s"))
  }
  sprintf("%d blocks of %s columns", length(D), join_words(D))
}

describe_non_finite <- function(values) {
  kinds <- c("NaN" = sum(is.nan(values)),
             "NA" = sum(is.na(values) & !is.nan(values)),
             "Inf" = sum(values == Inf, na.rm = TRUE),
             "-Inf" = sum(values == -Inf, na.rm = TRUE))
  kinds <- kinds[kinds > 0]
  paste(names(kinds), kinds, collapse = ", ")
}

#' @rdname chimult-methods
#' @export
plot.chimult <- function(x, type = c("index", "qq"), level = 0.95, label = 0L,
                         ...) {
  call <- sys.call()
  validate_chimult(x, "x", call)
  type <- one_of(type, c("index", "qq"), "type", call)
  label <- check_label_count(label, call)
  values <- as.vector(x)
  notes <- describe_blocks(attr(x, "D", exact = TRUE))
  if (type == "index") {
    coords <- chimult_index_coords(x, level, call)
    points <- coords$points
    defaults <- list(xlim = coords$xlim, ylim = coords$ylim,
                     xlab = "observation (row of X)", ylab = "statistic",
                     main = "Multivariate dependence statistic")
  } else {
    coords <- chimult_qq_coords(x)
    points <- coords$points
    defaults <- list(xlim = coords$xlim, ylim = coords$ylim,
                     xlab = "standard normal quantile", ylab = "statistic",
                     main = "Normal Q-Q plot of the dependence statistic")
  }
  style <- point_style(nrow(points))
  defaults <- c(defaults, list(pch = style$pch, cex = style$cex,
                               col = style$col))
  args <- plot_arguments(defaults, list(...), length(values), points$row)
  draw_points(points$x, points$value, args)
  if (type == "index") {
    graphics::abline(h = 0, col = reference_colours$zero)
    draw_level_lines(coords$lines, "pointwise", points)
  } else {
    graphics::abline(0, 1, col = reference_colours$zero)
  }
  draw_row_labels(points, extreme_rows(points$value, label), names(x))
  notes <- c(notes, describe_left_out(values))
  graphics::mtext(paste(notes, collapse = "; "), side = 3, line = 0.25,
                  cex = 0.8)
  invisible(x)
}

# What the index plot draws: the finite values against their row numbers,
# the pointwise reference lines, and the ranges that show them all.
chimult_index_coords <- function(x, level, call) {
  values <- as.vector(x)
  rows <- which(is.finite(values))
  level <- check_levels(level, call, allow_null = TRUE)
  # Standard normal quantiles for pointwise two-sided reference lines.
  quantiles <- stats::qnorm((1 + level) / 2)
  list(points = data.frame(row = rows, x = rows, value = values[rows]),
       lines = data.frame(level = level,
                          limit = quantiles),
       xlim = c(1, max(1L, length(values))),
       ylim = range(c(values[rows], quantiles, -quantiles, -1, 1)))
}

# What the Q-Q plot draws: the finite values in ascending order against the
# standard normal quantiles of their ranks, each with its row.
chimult_qq_coords <- function(x) {
  values <- as.vector(x)
  rows <- which(is.finite(values))
  rows <- rows[order(values[rows])]
  normal <- stats::qnorm(stats::ppoints(length(rows)))
  list(points = data.frame(row = rows, x = normal, value = values[rows]),
       xlim = range(c(normal, -1, 1)),
       ylim = range(c(values[rows], normal, -1, 1)))
}

# "3 non-finite values left out (NaN 3)", or nothing when all are finite.
describe_left_out <- function(values) {
  n_left_out <- sum(!is.finite(values))
  if (!n_left_out) return(character(0))
  sprintf("%d non-finite value%s left out (%s)", n_left_out,
          if (n_left_out == 1L) "" else "s", describe_non_finite(values))
}

#' @rdname chimult-methods
#' @param object A `"chimult"` object, for `autoplot()`.
#' @exportS3Method ggplot2::autoplot
autoplot.chimult <- function(object, type = c("index", "qq"), level = 0.95,
                             label = 0L, ...) {
  call <- sys.call()
  validate_chimult(object, "object", call)
  type <- one_of(type, c("index", "qq"), "type", call)
  label <- check_label_count(label, call)
  values <- as.vector(object)
  # The plot's data has the columns `index` (the row), `value` and, for the
  # Q-Q plot, `quantile`, so that `+ aes(colour = index)` can be mapped;
  # the theme is the user's.
  if (type == "index") {
    coords <- chimult_index_coords(object, level, call)
    drawn <- data.frame(index = coords$points$row, value = coords$points$value)
    mapping <- ggplot2::aes(x = .data$index, y = .data$value)
    titles <- ggplot2::labs(x = "observation (row of X)", y = "statistic",
                            title = "Multivariate dependence statistic")
    reference <- gg_hline(0)
  } else {
    coords <- chimult_qq_coords(object)
    drawn <- data.frame(index = coords$points$row, quantile = coords$points$x,
                        value = coords$points$value)
    mapping <- ggplot2::aes(x = .data$quantile, y = .data$value)
    titles <- ggplot2::labs(x = "standard normal quantile", y = "statistic",
                            title = "Normal Q-Q plot of the dependence statistic")
    reference <- ggplot2::geom_abline(intercept = 0, slope = 1,
                                      colour = reference_colours$zero)
  }
  notes <- c(describe_blocks(attr(object, "D", exact = TRUE)),
             describe_left_out(values))
  ggplot2::ggplot(drawn, mapping) +
    reference +
    gg_points(nrow(drawn)) +
    gg_level_lines(coords$lines, "pointwise") +
    gg_row_labels(coords$points, extreme_rows(coords$points$value, label),
                  names(object), coords$xlim, coords$ylim) +
    titles + ggplot2::labs(subtitle = paste(notes, collapse = "; ")) +
    gg_default_range(coords$xlim, coords$ylim)
}


#' Summarise, subset and convert the multivariate statistic
#'
#' `summary()` counts the finite values and the share of them beyond
#' \eqn{\pm 1.96}{+/- 1.96} and \eqn{\pm 2.58}{+/- 2.58}, the two-sided 5%
#' and 1% points of the standard normal distribution, which the
#' statistic of independent blocks follows only approximately; and gives
#' the quantiles of the finite values. The shares it prints as expected for
#' independent blocks are measured, for the block sizes and n of the data:
#' from a table simulated with independent standard normal columns (so
#' centred at their medians, as `center = "median"` leaves them), for
#' two blocks of 1 to 4 columns, three blocks of 1, 1, 1 or 1, 1, 2 or
#' 2, 2, 2, and four single columns, at n from 10 to 2,000
#' (simulated). With two single columns at
#' n = 100, for instance, 6.5% of the values lie beyond +/-1.96 and 2.1%
#' beyond +/-2.58, not 5% and 1%. Other block sizes get the normal shares.
#'
#' `x[i]` keeps the class and the block sizes, so a subset prints and plots
#' as a statistic of the same blocks. `as.data.frame()` makes a one-column
#' data frame holding the statistic, which is what lets [data.frame()] and
#' [cbind()] take a `"chimult"` as a column, next to the data it came from.
#' `format()` gives the values as text, as data frames print them; that of
#' the summary gives the entries that [summary()] of a data frame shows for
#' such a column (the quantiles, and the count of non-finite values).
#'
#' @param object,x A `"chimult"` object from [chimult()], or its summary.
#' @param row.names `NULL` or the row names of the data frame; by default the
#'   names of the values, if any.
#' @param optional If `TRUE`, the column gets no name (as [data.frame()]
#'   asks when it names the column itself).
#' @param nm The name of the column.
#' @param digits Significant digits for the quantiles.
#' @param ... For `x[...]`, indices, names or a logical vector, as for any
#'   vector; unused by the other methods.
#' @return `summary()` returns an object of class `"summary.chimult"`, a
#'   list with `n` (values), `D` (block sizes), `finite` (finite values),
#'   `non_finite` (a description of the others, `""` if none), `beyond`, a
#'   data frame with one row per limit (`limit`, `outside`: finite values
#'   with a larger absolute value, `share`: `outside` divided by `finite`,
#'   `expected`: the share expected for independent blocks), and
#'   `quantiles`, the minimum, quartiles and maximum of the finite values.
#'   `x[i]` returns a `"chimult"`; `as.data.frame()` a data frame; the
#'   `format()` methods character vectors.
#' @seealso [chimult()], [plot.chimult()]
#' @name chimult-summary
#' @examples
#' X <- scale(iris[1:4], scale = FALSE)
#' stat <- chimult(X, D = c(2, 2))
#' summary(stat)
#' stat[1:5]
#' head(data.frame(iris["Species"], stat = stat))
NULL

# The limits summary() counts beyond: the two-sided 5% and 1% points of the
# standard normal, rounded as users quote them.
summary_limits <- c(1.96, 2.58)

# The shares of the values of independent blocks beyond the two limits, for
# these block sizes and n: from the simulated table (chimult_share_table,
# interpolated in log n, the nearest n outside its range), or the normal
# shares 5% and 1% for block sizes it does not hold. The statistic is only
# approximately normal: with two single columns at n = 100, 6.5% of the
# values lie beyond +/-1.96.
chimult_expected_shares <- function(D, n) {
  normal <- 2 * stats::pnorm(-summary_limits)
  if (is.null(D)) return(normal)
  rows <- chimult_share_table[chimult_share_table$blocks ==
                                paste(D, collapse = "+"), ]
  if (!nrow(rows)) {
    rows <- chimult_share_table[chimult_share_table$blocks ==
                                  paste(sort(D), collapse = "+"), ]
  }
  if (!nrow(rows) || n < 2) return(normal)
  at <- log(min(max(n, min(rows$n)), max(rows$n)))
  c(stats::approx(log(rows$n), rows$beyond_196, at)$y,
    stats::approx(log(rows$n), rows$beyond_258, at)$y)
}

#' @rdname chimult-summary
#' @export
summary.chimult <- function(object, ...) {
  validate_chimult(object, "object", sys.call())
  values <- as.vector(object)
  finite <- values[is.finite(values)]
  outside <- vapply(summary_limits, function(limit) sum(abs(finite) > limit),
                    integer(1L))
  beyond <- data.frame(limit = summary_limits, outside = outside,
                       share = outside / length(finite),
                       expected = chimult_expected_shares(
                         attr(object, "D", exact = TRUE), length(values)))
  quantiles <- if (length(finite)) {
    stats::quantile(finite, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  } else {
    rep(NA_real_, 5L)
  }
  names(quantiles) <- c("Min.", "1st Qu.", "Median", "3rd Qu.", "Max.")
  structure(list(n = length(values), D = attr(object, "D", exact = TRUE),
                 finite = length(finite),
                 non_finite = describe_non_finite(values),
                 beyond = beyond, quantiles = quantiles),
            class = "summary.chimult")
}

#' @rdname chimult-summary
#' @export
print.summary.chimult <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  ...) {
  digits <- check_digits(digits, sys.call())
  validate_summary_chimult(x, "x", sys.call())
  cat(sprintf("Multivariate dependence statistic of %d %s, %s\n",
              x$n, plural("observation", x$n), describe_blocks(x$D)))
  cat(sprintf("  finite values: %d%s\n", x$finite,
              if (nzchar(x$non_finite)) sprintf(" (non-finite: %s)", x$non_finite) else ""))
  beyond <- x$beyond
  for (k in seq_len(nrow(beyond))) {
    cat(sprintf("  beyond +/-%.2f: %d (%s; about %.0f%% for independent blocks)\n",
                beyond$limit[k], beyond$outside[k],
                if (is.nan(beyond$share[k])) "-" else sprintf("%.1f%%", 100 * beyond$share[k]),
                100 * beyond$expected[k]))
  }
  if (x$finite) {
    cat("  quantiles of the finite values:\n")
    print(signif(x$quantiles, digits))
  }
  invisible(x)
}

# The entries that summary() of a data frame shows for a "chimult" column:
# those of a numeric column, the quantiles and a count of what is left out.
# No more entries than the summary has elements, since summary.data.frame()
# sizes its table by NROW() of each column's summary.
#' @rdname chimult-summary
#' @export
format.summary.chimult <- function(x, digits = max(3L, getOption("digits") - 3L),
                                   ...) {
  digits <- check_digits(digits, sys.call())
  validate_summary_chimult(x, "x", sys.call())
  entries <- format(signif(x$quantiles, digits), digits = digits)
  if (x$finite < x$n) entries <- c(entries, "non-finite" = x$n - x$finite)
  entries
}

#' @rdname chimult-summary
#' @export
`[.chimult` <- function(x, ...) {
  validate_chimult(x, "x", sys.call())
  new_chimult(NextMethod(), attr(x, "D", exact = TRUE))
}

#' @rdname chimult-summary
#' @export
as.data.frame.chimult <- function(x, row.names = NULL, optional = FALSE, ...,
                                  nm = data_label(substitute(x), "x")) {
  validate_chimult(x, "x", sys.call())
  if (!is.character(nm) || length(nm) != 1L || is.na(nm)) {
    stop_for_call("'nm' must be one string, the name of the column.",
                  sys.call())
  }
  # One column that stays a "chimult", as a Date column stays a Date; its
  # names become the row names.
  as.data.frame.vector(x, row.names = row.names, optional = optional,
                       nm = nm)
}

#' @rdname chimult-summary
#' @export
format.chimult <- function(x, ...) {
  validate_chimult(x, "x", sys.call())
  # Plain numbers for data frames and str(); print() shows the blocks.
  values <- as.vector(x)
  names(values) <- names(x)
  format(values, ...)
}
