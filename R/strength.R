# The strength of a pair is read off four chi-plots, its "views", each of
# which turns a kind of dependence into points away from chi = 0:
#   chi        the chi-plot of x and y: monotone dependence, and any
#              dependence that moves the quadrant counts;
#   distance   the chi-plot of the distances of the ranks from the middle
#              rank: dependence in scale and rings, which leave the
#              quadrant counts balanced;
#   neighbour  the chi-plot of the ranks of y at neighbouring x, the pairs
#              (y at the k-th smallest x, y at the (k + 1)-th), and the same
#              with x and y swapped: functional dependence of any frequency
#              (an oscillation, a step) makes the responses of x-neighbours
#              alike, though it leaves every quadrant count balanced. This
#              is the idea behind Chatterjee's xi (Chatterjee, 2021;
#              Azadkia and Chatterjee, 2021).
# Every view is computed from the ranks, so for data without ties and
# independent variables its distribution, and that of their maximum,
# depends on n alone. That is what lets one simulated null serve every
# pair of a data set (see shared_null_statistics()). The test of the
# strength combines the views by their p-values (combine_views()).

strength_view_names <- c("chi", "distance", "neighbour_xy", "neighbour_yx")

# The chi of the kept points of each view of a pair, named by
# strength_view_names (NULL for a view that cannot be drawn).
view_chis <- function(x, y) {
  n <- length(x)
  if (n < 2L) return(stats::setNames(vector("list", 4L), strength_view_names))
  rx <- rank(x)
  ry <- rank(y)
  middle <- (n + 1) / 2
  list(chi = .Call(C_chivals2, rx, ry)$chi,
       distance = .Call(C_chivals2, abs(rx - middle), abs(ry - middle))$chi,
       neighbour_xy = neighbour_chi(rx, ry),
       neighbour_yx = neighbour_chi(ry, rx))
}

# The chi of the chi-plot of the responses of neighbours: `ry` put in the
# order of `rx` (ties of `rx` kept in the order of the data, so that they
# add no dependence of their own), against itself one step on.
neighbour_chi <- function(rx, ry) {
  n <- length(rx)
  if (n < 3L) return(NULL)
  along <- ry[order(rx)]
  .Call(C_chivals2, along[-n], along[-1L])$chi
}

# The mean chi^2 over the kept points of each view (NA where a view keeps
# no point): what the strength is read from.
view_mean_squares <- function(x, y, chis = view_chis(x, y)) {
  vapply(chis, function(chi) if (length(chi)) mean(chi * chi) else NA_real_, 0)
}

# The null means m0(n) of mean chi^2 of each view, for n independent
# observations without ties. The chi view's is in chi_meansq_null_mean();
# the others come from tools/make-view-null-table.R (see there for the
# replicates and the fit), as n m0(n) = a + b / n + c / n^2 from n = 8 on
# and the simulated values below 8.
# Both fits lie within 3.2 standard errors of the 24 simulated n from 8 to
# 2,000; at n = 4 neither view keeps a point.
view_null_fits <- list(
  distance = c(a = 1.0032, b = 1.913, c = 4.367),
  neighbour = c(a = 1.0015, b = 2.408, c = 15.290))
view_null_small_n <- list(
  distance = c("4" = NA, "5" = 1.6447, "6" = 1.4678, "7" = 1.3956),
  neighbour = c("4" = NA, "5" = 3.5248, "6" = 2.6780, "7" = 1.6967))

view_null_mean <- function(view, n) {
  if (view == "chi") return(chi_meansq_null_mean(n))
  kind <- if (view == "distance") "distance" else "neighbour"
  fit <- view_null_fits[[kind]]
  n <- as.double(n)
  n_m0 <- fit[["a"]] + fit[["b"]] / n + fit[["c"]] / n^2
  small <- !is.na(n) & n >= 4 & n < 8
  n_m0[small] <- view_null_small_n[[kind]][as.character(n[small])]
  n_m0[is.na(n) | n < 4] <- NA_real_
  n_m0 / n
}

# The excess of each view's mean chi^2 over its null mean, as a share of
# the most it can exceed it (m = 1 when every chi is 1 or -1): 0 on
# average for independent data, 1 for a perfect relation of the view's
# kind.
view_excess <- function(mean_squares, n) {
  m0 <- vapply(names(mean_squares), view_null_mean, 0, n = n)
  (mean_squares - m0) / (1 - m0)
}

# The strength on [0, 1] from the largest excess of the views (NA when no
# view keeps a point).
strength_of_excess <- function(excess) {
  if (all(is.na(excess))) return(NA_real_)
  sqrt(max(0, excess, na.rm = TRUE))
}

# The test of the strength reads the same four views, each by the value
# that sees its kind of dependence best: the mean chi^2 of the chi-plot
# and of the distances, and the mean chi, with its sign, of the two
# neighbour views, since alike responses of neighbours can only raise it
# (the mean chi^2 of the neighbour views lost a third of the power against
# a noisy high-frequency sine). NA for a view that keeps no point.
view_test_values <- function(x, y, chis = view_chis(x, y)) {
  squares <- view_mean_squares(chis = chis)
  means <- vapply(chis, mean_or_na, 0)
  c(squares[c("chi", "distance")], means[c("neighbour_xy", "neighbour_yx")])
}

# The statistic of chiplot_test(statistic = "neighbour"): the larger mean
# chi of the two neighbour views, NA when neither keeps a point. The
# larger of the two directions, since which variable is the function of
# the other is not known.
neighbour_test_value <- function(x, y) {
  rx <- rank(x)
  ry <- rank(y)
  means <- c(mean_or_na(neighbour_chi(rx, ry)),
             mean_or_na(neighbour_chi(ry, rx)))
  if (all(is.na(means))) NA_real_ else max(means, na.rm = TRUE)
}

# view_test_values() of `x` against `y` reordered by `rows` (a permutation
# or a shift of its positions), for the many reorderings of one pair that
# the replicates of a test are. A reordering of y reorders its ranks, so
# the ranks, the order of x and the distances from the middle rank are
# computed once, and a replicate does only its four chi-plots. Returns a
# function of `rows` whose values are those of
# view_test_values(x, y[rows]), bit for bit.
reordered_view_values <- function(x, y) {
  n <- length(x)
  if (n < 3L) return(function(rows) view_test_values(x, y[rows]))
  rx <- rank(x)
  ry <- rank(y)
  middle <- (n + 1) / 2
  distance_x <- abs(rx - middle)
  distance_y <- abs(ry - middle)
  by_x <- order(rx)
  # Without ties the ranks of y are 1 to n, and the order of reordered
  # ranks is the inverse of the reordering: placed, not sorted. Ties keep
  # order(), which puts tied ranks in the order of the data, and so do
  # missing values (ranked NA, ordered last).
  ranks_y <- if (anyNA(ry) || anyDuplicated(ry)) NULL else as.integer(ry)
  along <- seq_len(n)
  earlier <- seq_len(n - 1L)
  later <- earlier + 1L
  function(rows) {
    ry_rows <- ry[rows]
    by_y <- if (is.null(ranks_y)) order(ry_rows) else {
      placed <- along
      placed[ranks_y[rows]] <- along
      placed
    }
    xy <- ry_rows[by_x]
    yx <- rx[by_y]
    c(chi = mean_square(.Call(C_chivals2, rx, ry_rows)$chi),
      distance = mean_square(.Call(C_chivals2, distance_x,
                                   distance_y[rows])$chi),
      neighbour_xy = mean_or_na(.Call(C_chivals2, xy[earlier], xy[later])$chi),
      neighbour_yx = mean_or_na(.Call(C_chivals2, yx[earlier], yx[later])$chi))
  }
}

# mean() of a double or logical vector, NA when it is empty, without the
# dispatch of mean(), which costs more than a small chi-plot: the same
# algorithm (mean.default()), so the same bits.
mean_or_na <- function(v) if (length(v)) mean.default(v) else NA_real_
mean_square <- function(chi) if (length(chi)) mean.default(chi * chi) else NA_real_

# The four views' values are combined as a nonparametric combination of
# tests (Pesarin, 2001): each view's value is standardised by its mean and
# standard deviation over the data and the replicates together (the mean
# chi^2 of the first two views after a log, which takes most of their
# skewness away), and the statistic is the largest standardised value.
# Being computed from the whole set of data and replicates, symmetrically,
# it keeps their exchangeability, so its permutation or shift p-value is
# exact as any is. The chi-plot's own view gets half a standard deviation
# more than the others: alone it is best against monotone dependence, and
# a maximum over four views evenly weighted lost about 0.1 of power there
# (see ?chiplot_test). Ranks in place of standardised values would lose
# the margin by which the data lead: data that lead one view by far could
# not beat the replicates that lead the others.
strength_chi_bonus <- 0.5

# `values`: one row per data set (the data, then the replicates), one
# column per view. Returns the combined statistic of every row.
combine_views <- function(values) {
  squares <- c("chi", "distance")
  values[, squares] <- suppressWarnings(log(values[, squares]))
  z <- apply(values, 2L, standardise)
  z <- matrix(z, nrow = nrow(values), dimnames = dimnames(values))
  z[, "chi"] <- z[, "chi"] + strength_chi_bonus
  z[is.na(z)] <- -Inf
  do.call(pmax, unname(as.data.frame(z)))
}

# (v - mean) / sd over the finite values; NA for the others, and all NA
# when the finite ones do not vary.
standardise <- function(v) {
  finite <- is.finite(v)
  out <- rep(NA_real_, length(v))
  if (sum(finite) < 2L) return(out)
  spread <- stats::sd(v[finite])
  if (!is.finite(spread) || spread == 0) return(out)
  out[finite] <- (v[finite] - mean(v[finite])) / spread
  out
}

# The data's combined statistic against the replicates' (rows of
# `replicates`, one per replicate): the statistic of the data and of each
# replicate.
combined_statistics <- function(observed, replicates) {
  values <- rbind(observed, replicates, deparse.level = 0L)
  colnames(values) <- strength_view_names
  combined <- combine_views(values)
  list(observed = combined[1L], replicates = combined[-1L])
}
