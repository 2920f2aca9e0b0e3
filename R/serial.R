# Guidance for serial data. A permutation test of independence is exact
# when the pairs are exchangeable, and it stays exact when only one of the
# two series is: permuting y against an exchangeable x gives the same
# distribution as permuting x. It fails when both series depend on their
# own past in the same way (two smooth or trending series): their cross
# statistics vary more than permutations let them, and independent series
# are found dependent far too often. So the warning asks for evidence of
# serial dependence in both, or a time-series object given as one.

# Whether `v` is a time-series object: a base `ts`, or `zoo`/`xts`.
is_time_series <- function(v) inherits(v, c("ts", "zoo", "xts"))

# The lag-1 autocorrelation of the ranks of `v`: near 0 for exchangeable
# data (with standard deviation about 1 / sqrt(n)), near 1 for a smooth
# series.
rank_lag1_autocorrelation <- function(v) {
  n <- length(v)
  if (n < 3L) return(0)
  r <- rank(v)
  r <- r - mean(r)
  total <- sum(r * r)
  if (total == 0) return(0)
  sum(r[-1L] * r[-n]) / total
}

# The size of sqrt(n) times the rank autocorrelation from which a series
# counts as serially dependent: with both series of independent data
# beyond it the rate is about 1 in 10,000 at every n from 12 to 2,000, by
# simulation (see ?chiplot_test), while two AR(1) series with coefficient
# 0.5 pass it at n = 100 in most data sets and with 0.9 from n = 20 on.
serial_threshold <- 2.58

# The reason to warn about a pair (x, y) of complete observations under
# the permutation null, or NULL: a time-series object among the inputs,
# or both series' rank autocorrelations clearly non-zero.
serial_reason <- function(x, y, series) {
  if (length(series)) {
    return(sprintf("%s %s a time series (%s)", join_words(sprintf("'%s'", series)),
                   if (length(series) > 1L) "are each" else "is",
                   "class 'ts', 'zoo' or 'xts'"))
  }
  n <- length(x)
  r <- c(rank_lag1_autocorrelation(x), rank_lag1_autocorrelation(y))
  if (all(sqrt(n) * abs(r) > serial_threshold)) {
    return(sprintf(paste(
      "the ranks of 'x' and of 'y' have lag-1 autocorrelations %.2f and",
      "%.2f, far from 0 for %d independent observations"), r[1L], r[2L], n))
  }
  NULL
}

# Warns that permutations do not suit serial data, naming the null that
# does. `series` names the arguments given as time-series objects.
warn_if_serial <- function(pair, series, call) {
  reason <- serial_reason(pair$x, pair$y, series)
  if (is.null(reason)) return(invisible(FALSE))
  warn_serial(reason, "'y' round against 'x'", length(series) > 0L, call)
}

# The same for the pairs of chipairs(test = TRUE): a time series given as
# `data`, or two columns or more whose ranks are serially dependent (a
# pair of them is what misleads permutations).
warn_if_serial_columns <- function(data, series, call) {
  if (series) {
    reason <- "'data' is a time series (class 'ts', 'zoo' or 'xts')"
  } else {
    serial <- serial_columns(data)
    if (length(serial) < 2L) return(invisible(FALSE))
    reason <- sprintf(paste(
      "the ranks of the columns %s have lag-1 autocorrelations far from 0",
      "for independent observations"), join_words(sprintf("'%s'", serial)))
  }
  warn_serial(reason, "the second column of each pair round against the first",
              series, call)
}

# The columns of `data` whose ranks' lag-1 autocorrelation passes the
# threshold for this many columns, by name; missing values are left out of
# each column. A column of 10 values or fewer is left out too: a data frame
# is most often sorted by such a column (a group, a maker, a species), which
# makes it look serial while its rows are exchangeable.
serial_columns <- function(data) {
  threshold <- serial_threshold_of_columns(length(data))
  serial <- vapply(data, function(v) {
    v <- v[!is.na(v)]
    !is_discrete(v) &&
      sqrt(length(v)) * abs(rank_lag1_autocorrelation(v)) > threshold
  }, NA)
  names(data)[serial]
}

# The threshold for `d` columns: the chance that some pair of independent
# columns passes it both stays near that of one pair at serial_threshold,
# about 1 in 10,000 (per column 0.01 / sqrt(choose(d, 2)), two-sided).
serial_threshold_of_columns <- function(d) {
  pairs <- max(1, choose(d, 2))
  max(serial_threshold, stats::qnorm(1 - 0.005 / sqrt(pairs)))
}

warn_serial <- function(reason, turns, series, call) {
  warn_brenzel(sprintf(paste(
    "%s. Permutations treat the observations as exchangeable; for two",
    "series that each depend on their own past they make the test find",
    "dependence too often. null = \"shift\" turns %s",
    "instead, keeping each series' own dependence.%s"), upper_first(reason),
    turns,
    if (series) "" else paste(
      " Rows that were only sorted by another variable look serial too;",
      "for them permutations are right and this warning can be ignored.")),
    call, class = "brenzel_warning_serial")
  invisible(TRUE)
}

upper_first <- function(text) {
  paste0(toupper(substring(text, 1L, 1L)), substring(text, 2L))
}

# The arguments among x and y given as time-series objects, by name.
series_arguments <- function(x, y) {
  c(if (is_time_series(x)) "x", if (is_time_series(y)) "y")
}
