# Tail chi-plots (Abberger, 2005): the chi-plot of the observations above
# both medians (upper tail) or below both (lower tail). Dependence in a
# tail, which matters most for joint losses and gains, is hidden in the
# chi-plot of all the data by the bulk of ordinary observations; within
# the quadrant the chi-plot shows it directly.

# The rows of `pair` (from variable_pair(), so `x` and `y` have one length
# and `rows` gives their rows in the data) in the chosen tail: strictly
# above (or below) the median of each variable, the medians taken over the
# complete pairs. A row with a missing value is in no tail. Returns `pair`
# with `x`, `y` and `rows` cut to those rows.
tail_of_pair <- function(pair, tail, call) {
  if (tail == "none") return(pair)
  in_tail <- tail_rows(pair$x, pair$y, tail)
  if (length(in_tail) < 2L) {
    stop_for_call(sprintf(
      "The %s tail of 'x' and 'y' holds %d observation%s; a chi-plot needs at least two.",
      tail, length(in_tail), if (length(in_tail) == 1L) "" else "s"), call)
  }
  pair$x <- pair$x[in_tail]
  pair$y <- pair$y[in_tail]
  pair$rows <- pair$rows[in_tail]
  pair
}

# Positions of the observations in the upper or lower tail.
tail_rows <- function(x, y, tail) {
  complete <- !is.na(x) & !is.na(y)
  if (!any(complete)) return(integer(0))
  median_x <- stats::median(x[complete])
  median_y <- stats::median(y[complete])
  inside <- if (tail == "upper") {
    x > median_x & y > median_y
  } else {
    x < median_x & y < median_y
  }
  which(complete & inside)
}

# The name of the plot, saying which tail it shows.
chiplot_title <- function(tail) {
  switch(if (is.null(tail)) "none" else tail,
         upper = "Upper-tail chi-plot",
         lower = "Lower-tail chi-plot",
         "Chi-plot")
}

# What a tail ("upper" or "lower") is, in words, for the notes of a test.
tail_description <- function(tail) {
  sprintf("observations %s the medians of both variables",
          if (tail == "upper") "above" else "below")
}
