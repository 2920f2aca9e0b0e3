# Control bands of the chi-plot: Fisher and Switzer's constants, a table of
# simulated constants shipped with the package, and bands simulated on
# request. Every picture and summary gets its limits from band_limits(), so
# they all draw and count the same band.

# Fisher and Switzer's constants c: a share `level` of the points of
# independent variables lies within chi = +/- c / sqrt(n).
fisher_switzer_constants <- c("0.9" = 1.54, "0.95" = 1.78, "0.99" = 2.18)

# The limits of the band chosen by `band` ("fisher-switzer", "simulated" or
# a chiplot_band object) at each level, innermost first, for a chi-plot of
# n observations: a data frame with columns level, c and limit
# (= c / sqrt(n)), and the attributes "label", which names the band for
# legends, and "type", "pointwise" or "simultaneous".
band_limits <- function(band, level, n, call) {
  if (inherits(band, "chiplot_band")) {
    return(limits_of_band_object(band, level, n, call))
  }
  kind <- band_kind(band, call)
  if (kind == "fisher-switzer") {
    limits <- fisher_switzer_band(level, n, call)
    label <- "Fisher-Switzer band"
  } else {
    limits <- simulated_table_band(level, n, call)
    label <- "simulated pointwise band"
  }
  structure(limits, label = label, type = "pointwise")
}

band_kind <- function(band, call) {
  kinds <- c("fisher-switzer", "simulated")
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
default_band_level <- function(band) {
  if (inherits(band, "chiplot_band")) band$level else 0.95
}

# Which of `choices` each of `level` is, allowing for the way a level such
# as 0.95 is written; NA for a level not among them.
match_level <- function(level, choices) {
  vapply(level, function(l) {
    hit <- which(abs(choices - l) < 1e-9)
    if (length(hit)) hit[1L] else NA_integer_
  }, integer(1L))
}

# The band for the levels Fisher and Switzer give.
fisher_switzer_band <- function(level, n, call) {
  known <- as.numeric(names(fisher_switzer_constants))
  if (!is.numeric(level) || !length(level) || anyNA(level)) {
    stop_for_call("'level' must be one or more of 0.90, 0.95 and 0.99.", call)
  }
  slot <- match_level(level, known)
  if (anyNA(slot)) {
    stop_for_call(sprintf(paste(
      "'level' must be one or more of 0.90, 0.95 and 0.99, the levels for",
      "which Fisher and Switzer give the control band; %s is not."),
      format(level[is.na(slot)][1L])), call)
  }
  slot <- sort(unique(slot))
  c <- unname(fisher_switzer_constants[slot])
  data.frame(level = known[slot], c = c, limit = c / sqrt(n))
}

# The pointwise band from the table of simulated constants in sysdata.rda
# (made by tools/make-band-table.R with chiplot_band()). Between the n of
# the table, c is interpolated linearly in log(n); beyond its largest n the
# constant has settled (see ?chiplot_band) and the last value is used.
simulated_table_band <- function(level, n, call) {
  table <- simulated_band_table
  known <- sort(unique(table$level))
  if (!is.numeric(level) || !length(level) || anyNA(level)) {
    stop_for_call(sprintf("'level' must be one or more of %s.",
                          join_words(as.character(known))), call)
  }
  slot <- match_level(level, known)
  if (anyNA(slot)) {
    stop_for_call(sprintf(paste(
      "'level' must be one or more of %s, the levels of the table of",
      "simulated bands; %s is not. chiplot_band(n, level) simulates a band",
      "at any level."), join_words(as.character(known)),
      format(level[is.na(slot)][1L])), call)
  }
  levels <- known[sort(unique(slot))]
  c <- vapply(levels, function(l) {
    at_level <- table[abs(table$level - l) < 1e-9, ]
    stats::approx(log(at_level$n), at_level$c, xout = log(n), rule = 2)$y
  }, numeric(1L))
  data.frame(level = levels, c = c, limit = c / sqrt(n))
}

limits_of_band_object <- function(band, level, n, call) {
  if (!isTRUE(all.equal(attr(band, "n"), n))) {
    stop_for_call(sprintf(paste(
      "'band' was simulated for n = %d observations, but the chi-plot has",
      "n = %d; use chiplot_band(%d)."), attr(band, "n"), n, n), call)
  }
  slot <- if (is.numeric(level)) match_level(level, band$level) else NA
  if (!length(slot) || anyNA(slot)) {
    stop_for_call(sprintf(
      "'level' must be one or more of the levels of 'band': %s.",
      join_words(as.character(band$level))), call)
  }
  rows <- sort(unique(slot))
  limits <- data.frame(level = band$level[rows], c = band$c[rows],
                       limit = band$limit[rows])
  structure(limits, label = sprintf("simulated %s band", attr(band, "type")),
            type = attr(band, "type"))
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
#' exceed 1 - `level` in the simulation. The replicates run through
#' `future.apply` (see [chiplot_test()]), so the same seed gives the same
#' band under any `future::plan()`.
#'
#' `plot(cp, band = "simulated")` needs no simulation: it reads the
#' pointwise constants from a table made with this function when the
#' package was built (levels 0.8, 0.85, 0.9, 0.95, 0.975, 0.99 and 0.995;
#' n from 5 to 10,000, at least 2,000 replicates and 500,000 points per
#' n; interpolated in log n between the tabulated n). The constants settle
#' as n grows, so above 10,000 the last ones are used.
#'
#' @section Calibration:
#' Fisher and Switzer's constants (the default `band = "fisher-switzer"` of
#' [plot.chiplot()]) are too small for samples of moderate size: in
#' independent data at n = 200, 7.3% of the points lie outside their 95%
#' band (12.2% outside 90%, 2.9% outside 99%). The simulated bands hold
#' their level; checked on fresh independent data sets by `make validate`
#' (`tools/validate-inference.R`):
#'
#' | n | level | % outside simulated pointwise band | % outside Fisher-Switzer band | % of data sets outside simultaneous band |
#' | --- | --- | --- | --- | --- |
#' | 50 | 0.90 | 10.12 | 12.55 | 9.75 |
#' | 50 | 0.95 | 4.93 | 7.43 | 4.95 |
#' | 50 | 0.99 | 1.01 | 2.93 | 0.84 |
#' | 200 | 0.90 | 10.02 | 12.15 | 10.30 |
#' | 200 | 0.95 | 4.99 | 7.31 | 5.22 |
#' | 200 | 0.99 | 0.99 | 2.86 | 1.08 |
#' | 350 | 0.90 | 10.05 | 12.21 | 10.32 |
#' | 350 | 0.95 | 5.02 | 7.38 | 5.14 |
#' | 350 | 0.99 | 0.99 | 2.87 | 0.81 |
#' | 1000 | 0.90 | 10.02 | 12.28 | 9.66 |
#' | 1000 | 0.95 | 5.02 | 7.44 | 5.17 |
#' | 1000 | 0.99 | 1.01 | 2.92 | 1.06 |
#'
#' Nominal: 1 - level (10, 5 and 1 percent). 10,000 fresh data sets of independent
#' standard normal pairs per n; pointwise shares pooled over all kept points;
#' simultaneous band from `chiplot_band(n, B = 10000)`; n = 350 is
#' interpolated in the table. The Fisher-Switzer column shows why
#' `band = "simulated"` exists.
#'
#' @param n The number of observations of the chi-plots: a whole number of
#'   at least 5 (fewer keep no point).
#' @param level One or more levels, strictly between 0 and 1.
#' @param B The number of simulated chi-plots.
#' @param type `"pointwise"` or `"simultaneous"` (see Details).
#' @param x A `"chiplot_band"` object.
#' @param ... Unused.
#' @return An object of class `"chiplot_band"`: a data frame with one row
#'   per level (increasing) and the columns `level`, `c` and `limit`
#'   (\eqn{c / \sqrt{n}}{c / sqrt(n)}, the band on the scale of chi), with
#'   the attributes `n`, `B` and `type`.
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253--265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233--239.
#'
#' Davison, A. C. and Hinkley, D. V. (1997). *Bootstrap Methods and their
#' Application*. Cambridge University Press.
#' @seealso [plot.chiplot()], [summary.chiplot()], [chiplot_test()]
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
  type <- match.arg(type)
  n <- whole_number(n, "n", minimum = 5, call)
  B <- replicate_count(B, call)
  level <- sort(unique(check_levels(level, call)))
  replicate <- band_replicate(n, type)
  draws <- unlist(run_replicates(B, replicate, what = "band replicates"))
  # Quantiles of |chi| itself, so that the limit is a value chi can take
  # and "outside" (|chi| > limit) is decided without rounding.
  limit <- if (length(draws)) {
    stats::quantile(draws, level, type = 1, names = FALSE)
  } else {
    rep(NA_real_, length(level))
  }
  new_chiplot_band(level, limit, n, B, type)
}

# One replicate: |chi| of every kept point, or the largest of them (0 when
# none is kept), for independent data of n observations without ties.
band_replicate <- function(n, type) {
  force(n)
  pointwise <- type == "pointwise"
  function(i) {
    chi <- abs(.Call(C_chivals2, seq_len(n), sample.int(n))$chi)
    if (pointwise) chi else max(chi, 0)
  }
}

new_chiplot_band <- function(level, limit, n, B, type) {
  band <- data.frame(level = level, c = limit * sqrt(n), limit = limit)
  validate_chiplot_band(structure(band, n = n, B = B, type = type,
                                  class = c("chiplot_band", "data.frame")))
}

validate_chiplot_band <- function(band) {
  n <- attr(band, "n")
  problems <- c(
    if (!identical(names(band), c("level", "c", "limit")))
      "its columns are not level, c and limit",
    if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 5)
      "its attribute 'n' is not a number of observations",
    if (!isTRUE(attr(band, "type") %in% c("pointwise", "simultaneous")))
      "its attribute 'type' is not \"pointwise\" or \"simultaneous\"",
    if (is.unsorted(band$level)) "its levels are not increasing"
  )
  if (length(problems)) {
    stop(sprintf("This is not a valid chiplot_band object: %s.",
                 join_words(problems)), call. = FALSE)
  }
  band
}

#' @rdname chiplot_band
#' @export
print.chiplot_band <- function(x, ...) {
  cat(sprintf(
    "Simulated %s control band for chi-plots of n = %d independent observations (B = %d)\n",
    attr(x, "type"), as.integer(attr(x, "n")), as.integer(attr(x, "B"))))
  shown <- data.frame(level = sprintf("%s%%", format(100 * x$level)),
                      c = sprintf("%.4f", x$c),
                      limit = sprintf("+/-%.4f", x$limit))
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}
