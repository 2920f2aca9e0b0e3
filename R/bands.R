# Control bands of the chi-plot: Fisher and Switzer's constants, a table of
# simulated constants shipped with the package, and bands simulated on
# request. Every picture and summary gets its limits from band_limits(), so
# they all draw and count the same band.

# Fisher and Switzer's constants c, meant to hold a share `level` of the
# points of independent variables within chi = +/- c / sqrt(n). They are
# asymptotic: at any n the share outside is larger (about 7.4% for 0.95),
# and the share measured for each n is in fisher_switzer_share_table
# (sysdata.rda, made by tools/make-band-table.R).
fisher_switzer_constants <- c("0.9" = 1.54, "0.95" = 1.78, "0.99" = 2.18)

# The limits of the band chosen by `band` ("simulated", "fisher-switzer" or
# a chiplot_band object) at each level, innermost first, for a chi-plot of
# n observations: a data frame with columns level, c, limit (= c / sqrt(n))
# and expected, the share of the points of independent variables that lie
# outside that band (measured by simulation: what summary() prints beside
# the observed share), and the attributes "label", which names the band for
# legends, and "type", "pointwise" or "simultaneous".
band_limits <- function(band, level, n, call) {
  check_level_count(level, call)
  if (inherits(band, "chiplot_band")) {
    validate_chiplot_band(band, "band", call)
    return(limits_of_band_object(band, level, n, call))
  }
  kind <- band_kind(band, call)
  if (kind == "fisher-switzer") {
    limits <- fisher_switzer_band(level, n, call)
    label <- "Fisher-Switzer band (asymptotic)"
  } else {
    limits <- simulated_table_band(level, n, call)
    label <- "simulated pointwise band"
  }
  structure(limits, label = label, type = "pointwise")
}

band_kind <- function(band, call) {
  kinds <- c("simulated", "fisher-switzer")
  if (is.character(band) && length(band) == 1L && !is.na(band)) {
    hit <- pmatch(tolower(band), kinds)
    if (!is.na(hit)) return(kinds[hit])
  }
  stop_for_call(paste(
    "'band' must be \"fisher-switzer\", \"simulated\" or a band from",
    "chiplot_band()."), call)
}

# The levels a plot or summary uses when the user names none: those of a
# band object, 0.95 otherwise.
default_band_level <- function(band, call = sys.call(-1L)) {
  if (!inherits(band, "chiplot_band")) return(0.95)
  validate_chiplot_band(band, "band", call)
  band$level
}

# Which of `choices` each of `level` is, allowing for the way a level such
# as 0.95 is written; NA for a level not among them.
match_level <- function(level, choices) {
  vapply(level, function(l) {
    hit <- which(abs(choices - l) < 1e-9)
    if (length(hit)) hit[1L] else NA_integer_
  }, integer(1L))
}

# The levels of `level` among `known`, sorted and without repeats, or an
# error that names the levels allowed and says where they come from.
levels_among <- function(level, known, source, call) {
  allowed <- join_words(format_levels(known))
  if (!is.numeric(level) || !length(level) || anyNA(level)) {
    stop_for_call(sprintf("'level' must be one or more of %s.", allowed), call)
  }
  slot <- match_level(level, known)
  if (anyNA(slot)) {
    stop_for_call(sprintf("'level' must be one or more of %s, %s; %s is not.",
                          allowed, source, format(level[is.na(slot)][1L])),
                  call)
  }
  known[sort(unique(slot))]
}

# 0.9 as "0.90", 0.975 as "0.975".
format_levels <- function(levels) sub("(\\.[0-9]{2})0$", "\\1", sprintf("%.3f", levels))

# A column of a table by n and level, read at `levels` and n: interpolated
# linearly in log(n) between the tabulated n, and beyond the largest n the
# last value (the tables' values settle as n grows; see ?chiplot_band).
table_at <- function(table, column, levels, n) {
  vapply(levels, function(l) {
    at_level <- table[abs(table$level - l) < 1e-9, ]
    stats::approx(log(at_level$n), at_level[[column]], xout = log(n),
                  rule = 2)$y
  }, numeric(1L))
}

# The band for the levels Fisher and Switzer give, with the share of
# independent points measured outside it at this n.
fisher_switzer_band <- function(level, n, call) {
  levels <- levels_among(
    level, as.numeric(names(fisher_switzer_constants)),
    "the levels for which Fisher and Switzer give the control band", call)
  c <- unname(fisher_switzer_constants[match_level(
    levels, as.numeric(names(fisher_switzer_constants)))])
  data.frame(level = levels, c = c, limit = c / sqrt(n),
             expected = table_at(fisher_switzer_share_table, "expected",
                                 levels, n))
}

# The pointwise band from the table of simulated constants in sysdata.rda
# (made by tools/make-band-table.R from the replicates of chiplot_band()),
# with the share of independent points measured outside it: 1 - level from
# n = 30 on, and at smaller n often less, since chi takes few values there
# and no constant leaves exactly that share outside.
simulated_table_band <- function(level, n, call) {
  table <- simulated_band_table
  levels <- levels_among(
    level, sort(unique(table$level)), paste(
      "the levels of the table of simulated bands; chiplot_band(n, level)",
      "simulates a band at any level"), call)
  c <- table_at(table, "c", levels, n)
  data.frame(level = levels, c = c, limit = c / sqrt(n),
             expected = table_at(table, "expected", levels, n))
}

limits_of_band_object <- function(band, level, n, call) {
  band_n <- attr(band, "n", exact = TRUE)
  if (!isTRUE(all.equal(band_n, n))) {
    stop_for_call(sprintf(paste(
      "'band' was simulated for n = %d observations, but the chi-plot has",
      "n = %d; use chiplot_band(%d)."), as.integer(band_n), as.integer(n),
      as.integer(n)), call)
  }
  slot <- if (is.numeric(level)) match_level(level, band$level) else NA
  if (!length(slot) || anyNA(slot)) {
    stop_for_call(sprintf(
      "'level' must be one or more of the levels of 'band': %s.",
      join_words(as.character(band$level))), call)
  }
  rows <- sort(unique(slot))
  type <- attr(band, "type", exact = TRUE)
  limits <- data.frame(level = band$level[rows], c = band$c[rows],
                       limit = band$limit[rows], expected = band$share[rows])
  structure(limits, label = sprintf("simulated %s band", type), type = type)
}

#' Simulated control bands for chi-plots
#'
#' Simulates the chi-plots of independent variables with n observations and
#' returns the constants c of a control band \eqn{\pm c / \sqrt{n}}{+/- c /
#' sqrt(n)} for each `level`. Give the result to [plot.chiplot()] or
#' [summary.chiplot()] as `band`.
#'
#' For data without ties the chi-plot depends on the ranks alone, so under
#' independence its distribution depends on n only: each of the `B`
#' replicates is the chi-plot of x = 1, ..., n against a random permutation
#' of 1, ..., n.
#' \describe{
#'   \item{`"pointwise"`}{c is the `level` quantile of
#'     \eqn{\sqrt{n} |\chi|}{sqrt(n) |chi|} pooled over all kept points of
#'     all replicates, the definition behind Fisher and Switzer's constants:
#'     a share `level` of the points of an independent chi-plot lies inside
#'     the band.}
#'   \item{`"simultaneous"`}{c is the `level` quantile, over the replicates,
#'     of \eqn{\sqrt{n} \max |\chi|}{sqrt(n) max |chi|}: a whole chi-plot of
#'     independent variables lies inside the band with probability `level`.
#'     Use it to judge a chi-plot at a glance; a pointwise band is crossed
#'     by some points of most independent chi-plots.}
#' }
#' Quantiles are of the first type of [stats::quantile()] (the inverse of
#' the empirical distribution function), so the share outside does not
#' exceed 1 - `level` in the simulation. The replicates run as
#' described in [brenzel-parallel], so the same seed gives the same band
#' under any `future::plan()`.
#'
#' `plot(cp)` and `summary(cp)` (whose default is `band = "simulated"`)
#' need no simulation: they read the pointwise constants from a table made
#' from the replicates of this function when the package was built (levels
#' 0.8, 0.85, 0.9, 0.95, 0.975, 0.99 and 0.995; every n from 5 to 30, then
#' n up to 10,000; at least 2,000 replicates and 500,000 points per n;
#' interpolated in log n between the tabulated n). The constants settle as
#' n grows, so above 10,000 the last ones are used. The same replicates
#' measured the share of points outside each band, which `summary()`
#' prints as "expected": 1 - `level` for the simulated band from n = 30 on
#' (below, chi takes few values and no constant leaves exactly that share
#' outside: at n = 10 the 95% band leaves 4.9% outside, at n = 6 none),
#' and for Fisher and Switzer's band the larger share their constants
#' leave. For a band from this function the "expected" share is the share
#' of its own simulated points outside it (the column `share`).
#'
#' @section Calibration:
#' Fisher and Switzer's constants are asymptotic and too small at every n:
#' in independent data about 7.4% of the points lie outside their 95%
#' band, 12.2% outside the 90% and 2.9% outside the 99% band, and the
#' excess does not shrink as n grows (from n = 30 to 10,000 the simulated
#' share outside the 95% band stays between 7.2% and 7.9%). The
#' simulated bands hold their level. Checked on 10,000 fresh data sets of
#' independent standard normal pairs per n by simulation (the
#' band-validation script of the source repository), pointwise shares pooled over all kept points,
#' beside the share `summary()` prints:
#'
#' | n | level | simulated band: printed | measured | Fisher-Switzer: printed | measured |
#' | --- | --- | --- | --- | --- | --- |
#' | 40 | 0.90 | 10.0 | 10.01 | 12.7 | 12.67 |
#' | 40 | 0.95 | 5.0 | 5.14 | 7.6 | 7.70 |
#' | 40 | 0.99 | 1.0 | 0.98 | 2.9 | 3.03 |
#' | 200 | 0.90 | 10.0 | 10.11 | 12.2 | 12.36 |
#' | 200 | 0.95 | 5.0 | 5.09 | 7.4 | 7.48 |
#' | 200 | 0.99 | 1.0 | 1.02 | 2.9 | 2.96 |
#' | 1000 | 0.90 | 10.0 | 9.97 | 12.2 | 12.20 |
#' | 1000 | 0.95 | 5.0 | 4.97 | 7.4 | 7.38 |
#' | 1000 | 0.99 | 1.0 | 0.97 | 2.9 | 2.86 |
#' | 2000 | 0.95 | 5.0 | 5.05 | 7.4 | 7.50 |
#'
#' (Percent of points outside.) A simultaneous 95% band from
#' `chiplot_band(n, B = 2000, type = "simultaneous")` was crossed somewhere
#' by 4.2%, 4.6%, 4.9% and 5.3% of the data sets at n = 40, 200, 1000
#' and 2000, while only 0.18%, 0.03%, 0.01% and 0.01% of their single
#' points lay outside it.
#'
#' @section Discrete data:
#' The bands are simulated for data without ties. With ties the chi-plot
#' depends on the pattern of ties, and the share of independent points
#' outside a band is not the one `summary()` prints as expected. Measured by
#' simulation (10,000 independent pairs per cell, both
#' variables of the kind named, percent of the kept points outside the
#' simulated 95% band):
#'
#' | data | n = 32 | n = 100 | n = 500 |
#' | --- | --- | --- | --- |
#' | binary (p = 0.5) | 6.30 | 5.43 | 5.33 |
#' | three equally likely values | 5.70 | 5.42 | 5.15 |
#' | five equally likely values | 5.45 | 5.21 | 5.06 |
#' | Poisson(2) counts | 5.30 | 5.00 | 4.85 |
#' | continuous (normal) | 5.28 | 4.93 | 4.94 |
#'
#' So read the band of discrete data as a little too narrow, most for
#' binary data at small n; for a test of tied data use [chiplot_test()],
#' whose permutations keep the ties.
#'
#' @param n The number of observations of the chi-plots: a whole number of
#'   at least 5 (fewer keep no point).
#' @param level One or more levels, strictly between 0 and 1.
#' @param B The number of simulated chi-plots, from 1 to 1,000,000, with
#'   `n * B` at most 10^9: the band pools every simulated value.
#' @param type `"pointwise"` or `"simultaneous"` (see Details).
#' @param x A `"chiplot_band"` object.
#' @param ... Unused.
#' @return An object of class `"chiplot_band"`: a data frame with one row
#'   per level (increasing) and the columns `level`, `c`, `limit`
#'   (\eqn{c / \sqrt{n}}{c / sqrt(n)}, the band on the scale of chi) and
#'   `share`, the share of all simulated points outside the band (at most
#'   1 - `level` for a pointwise band, far less for a simultaneous one),
#'   with the attributes `n`, `B` and `type`. `print()` shows it and, for a
#'   simultaneous band, what its level means.
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239.
#'
#' Davison, A. C. and Hinkley, D. V. (1997). *Bootstrap Methods and their
#' Application*. Cambridge University Press.
#' @seealso [plot.chiplot_band()] to draw a band against the table's and
#'   Fisher and Switzer's; [plot.chiplot()], [summary.chiplot()],
#'   [chiplot_test()]
#' @export
#' @examples
#' set.seed(1)
#' band <- chiplot_band(100, level = c(0.9, 0.95), B = 200)
#' band
#' cp <- chiplot(faithful$eruptions[1:100], faithful$waiting[1:100])
#' summary(cp, band = band)
#'
#' # A band that a whole independent chi-plot stays inside 95% of the time.
#' whole <- chiplot_band(100, B = 200, type = "simultaneous")
#' plot(cp, band = whole)
chiplot_band <- function(n, level = 0.95, B = 1000,
                         type = c("pointwise", "simultaneous")) {
  call <- sys.call()
  type <- one_of(type, c("pointwise", "simultaneous"), "type", call)
  n <- whole_number(n, "n", minimum = 5, call)
  B <- replicate_count(B, call)
  check_band_size(n, B, call)
  level <- sort(unique(check_levels(level, call)))
  draws <- run_replicates(B, band_replicate(n), what = "band replicates",
                          work = as.double(n)^2)
  pooled <- unlist(draws)
  # The pointwise band is a quantile of all points, the simultaneous one of
  # each chi-plot's largest |chi| (0 when none is kept). Quantiles of |chi|
  # itself, so that the limit is a value chi can take and "outside"
  # (|chi| > limit) is decided without rounding.
  statistic <- if (type == "pointwise") pooled else
    vapply(draws, function(chi) max(chi, 0), numeric(1L))
  limit <- if (length(statistic)) {
    stats::quantile(statistic, level, type = 1, names = FALSE)
  } else {
    rep(NA_real_, length(level))
  }
  # The share of all simulated points outside: 1 - level or a little less
  # (chi takes few values at small n) for a pointwise band, far less for a
  # simultaneous one.
  share <- vapply(limit, function(l) mean(pooled > l), numeric(1L))
  new_chiplot_band(level, limit, share, n, B, type)
}

# One replicate: |chi| of every kept point of the chi-plot of independent
# data of n observations without ties.
# The band pools the n * B simulated values of |chi|: beyond a billion
# (8 GB of doubles, and hours of simulation) the call is refused before
# anything is allocated.
max_band_values <- 1e9
check_band_size <- function(n, B, call) {
  if (as.double(n) * B > max_band_values) {
    stop_for_call(sprintf(paste(
      "'n' times 'B' must be at most 10^9, the simulated values a band pools;",
      "n = %s and B = %s give %s."), format(n, big.mark = ","),
      format(B, big.mark = ","),
      format(as.double(n) * B, big.mark = ",", scientific = FALSE)), call)
  }
}

band_replicate <- function(n) {
  force(n)
  function(i) abs(.Call(C_chivals2, seq_len(n), sample.int(n))$chi)
}

new_chiplot_band <- function(level, limit, share, n, B, type) {
  band <- data.frame(level = level, c = limit * sqrt(n), limit = limit,
                     share = share)
  band <- structure(band, n = n, B = B, type = type,
                    class = c("chiplot_band", "data.frame"))
  validate_chiplot_band(band)
  band
}

# Says what is wrong with a band that is not as chiplot_band() made it;
# returns `x` invisibly when it is sound.
validate_chiplot_band <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- chiplot_band_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "control band", problem,
                 "chiplot_band(n) simulates a new one.", call)
  }
  invisible(x)
}

chiplot_band_problem <- function(x) {
  if (!is.data.frame(x)) return("it is not a data frame")
  if (!identical(names(x), c("level", "c", "limit", "share"))) {
    return("its columns are not 'level', 'c', 'limit' and 'share'")
  }
  if (!all(vapply(x, is.numeric, logical(1L)))) {
    return("its columns are not all numeric")
  }
  if (anyNA(x$level) || is.unsorted(x$level)) {
    return("its levels are not increasing")
  }
  if (any(x$level <= 0 | x$level >= 1)) {
    return("its levels are not all between 0 and 1")
  }
  # A limit is a bound on |chi|, so in [0, 1] (0 happens at tiny n and
  # low levels, where most chi are 0); c follows from it.
  if (anyNA(x$limit) || any(x$limit < 0 | x$limit > 1) || anyNA(x$c) ||
      any(x$c < 0)) {
    return("its limits are not all numbers from 0 to 1")
  }
  if (anyNA(x$share) || any(x$share < 0 | x$share > 1)) {
    return("its shares outside are not all between 0 and 1")
  }
  n <- attr(x, "n", exact = TRUE)
  if (is.null(n)) return("its attribute 'n', the number of observations, is missing")
  if (!is_whole_number(n) || n < 5 || n > .Machine$integer.max) {
    return("its attribute 'n' is not a whole number of observations from 5 to 2^31 - 1")
  }
  B <- attr(x, "B", exact = TRUE)
  if (!is_whole_number(B) || B < 1 || B > .Machine$integer.max) {
    return("its attribute 'B', the number of replicates, is not a whole number of at least 1")
  }
  type <- attr(x, "type", exact = TRUE)
  if (!is.character(type) || length(type) != 1L ||
      !type %in% c("pointwise", "simultaneous")) {
    return("its attribute 'type' is not \"pointwise\" or \"simultaneous\"")
  }
  NULL
}

#' @rdname chiplot_band
#' @export
print.chiplot_band <- function(x, ...) {
  validate_chiplot_band(x, "x", sys.call())
  type <- attr(x, "type", exact = TRUE)
  cat(sprintf(
    "Simulated %s control band for chi-plots of n = %d independent observations (B = %d)\n",
    type, as.integer(attr(x, "n", exact = TRUE)),
    as.integer(attr(x, "B", exact = TRUE))))
  shown <- data.frame(level = sprintf("%s%%", format(100 * x$level)),
                      c = sprintf("%.4f", x$c),
                      limit = sprintf("+/-%.4f", x$limit),
                      outside = sprintf("%.2f%%", 100 * x$share))
  names(shown)[4L] <- "points outside"
  print(shown, row.names = FALSE, right = TRUE)
  if (type == "simultaneous") {
    cat(paste0("A whole independent chi-plot lies inside with probability ",
               "'level'; 'points outside' is the share of single points.\n"))
  }
  invisible(x)
}
