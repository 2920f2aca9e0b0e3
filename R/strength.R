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
# pair of a data set (see shared_null_statistics()).

strength_view_names <- c("chi", "distance", "neighbour_xy", "neighbour_yx")

# The mean chi^2 over the kept points of each view of a pair (NA where a
# view keeps no point), named by strength_view_names.
view_mean_squares <- function(x, y) {
  n <- length(x)
  out <- stats::setNames(rep(NA_real_, 4L), strength_view_names)
  if (n < 2L) return(out)
  rx <- rank(x)
  ry <- rank(y)
  middle <- (n + 1) / 2
  out[["chi"]] <- mean_square(.Call(C_chivals2, rx, ry)$chi)
  out[["distance"]] <- mean_square(.Call(C_chivals2, abs(rx - middle),
                                         abs(ry - middle))$chi)
  out[["neighbour_xy"]] <- neighbour_mean_square(rx, ry)
  out[["neighbour_yx"]] <- neighbour_mean_square(ry, rx)
  out
}

# The mean chi^2 of the chi-plot of the responses of neighbours: `ry` put
# in the order of `rx` (ties of `rx` kept in the order of the data, so that
# they add no dependence of their own), against itself one step on.
neighbour_mean_square <- function(rx, ry) {
  n <- length(rx)
  if (n < 3L) return(NA_real_)
  along <- ry[order(rx)]
  mean_square(.Call(C_chivals2, along[-n], along[-1L])$chi)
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
# kind. Unlike the strength it is not cut at 0, so that the test's
# statistic, their maximum, keeps its order below the null mean as well.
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

# The statistic of the strength test: the largest excess of the views, the
# chi-plot's own at full weight and the three others at half weight. Each
# view that enters a maximum adds its chance fluctuations under the null,
# which costs power against the shapes that one view alone sees best; with
# equal weights the test lost about 0.1 of power against linear and other
# monotone shapes to the chi-plot alone (and to Pearson's test) at n = 100.
# Half weight keeps it within 0.05 of them there, while the other views
# still carry it where the chi-plot sees nothing (oscillations, rings,
# spread; see the power table in ?chiplot_test). The weight was chosen on
# pilot simulations separate from that table. -Inf when no view keeps a
# point, so that such a replicate counts below any data.
strength_view_weights <- c(chi = 1, distance = 0.5, neighbour_xy = 0.5,
                           neighbour_yx = 0.5)

strength_statistic_of_excess <- function(excess) {
  if (all(is.na(excess))) return(-Inf)
  max(strength_view_weights[names(excess)] * excess, na.rm = TRUE)
}

# The strength and the test statistic of one pair of variables.
pair_strength_statistic <- function(x, y) {
  strength_statistic_of_excess(view_excess(view_mean_squares(x, y),
                                           length(x)))
}
