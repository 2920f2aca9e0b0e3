# The K-plot's treatment of ties and its simulated envelope, by simulation
# (run by `make validate-kplot`; a few minutes on two cores):
#
# 1. Ties broken at random: for independent discrete variables the mean of
#    H - W over data sets should be 0 (H was lifted by about +0.19 when ties
#    counted as "<="), and for the negatively dependent mtcars pair (cyl,
#    gear; Kendall's tau -0.51) the mean H should lie below the mean W.
# 2. The pointwise envelope: under independence, the share of points of a
#    K-plot outside its own envelope should be about 1 - level.
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
set.seed(20031)

n_sets <- 200L
n <- 200L
cat(sprintf("Ties broken at random: independent discrete variables, n = %d, %d data sets\n",
            n, n_sets))
cat("  levels  mean(H - W)  its standard error  mean H with ties counted as <=\n")
for (levels in c(2L, 3L, 5L, 20L)) {
  gaps <- numeric(n_sets)
  counted <- numeric(n_sets)
  for (s in seq_len(n_sets)) {
    x <- sample(levels, n, replace = TRUE)
    y <- sample(levels, n, replace = TRUE)
    kp <- suppressWarnings(kplot(x, y))
    gaps[s] <- mean(kp$H - kp$W)
    counted[s] <- mean(brenzel:::kendall_shares(x, y))
  }
  cat(sprintf("  %6d  %+11.4f  %18.4f  %.3f (W: 0.250)\n", levels, mean(gaps),
              stats::sd(gaps) / sqrt(n_sets), mean(counted)))
}

cat("\nmtcars cyl and gear (Kendall's tau -0.51), 200 tie-breakings\n")
means <- replicate(200L, mean(suppressWarnings(kplot(mtcars$cyl, mtcars$gear))$H))
cat(sprintf("  mean H %.3f (range %.3f to %.3f) against mean W 0.250;",
            mean(means), min(means), max(means)),
    sprintf("ties counted as <=: %.3f\n",
            mean(brenzel:::kendall_shares(mtcars$cyl, mtcars$gear))))

# 2. The pointwise envelope under independence: for each data set, the
# share of its points outside its own envelope (level 0.95, B = 199); the
# pointwise claim is that this averages about 5%. Also the share of data
# sets with no point outside (a pointwise band is not a simultaneous one).
cat("\nPointwise envelope (level 0.95, B = 199) on independent normal data\n")
cat("  n     data sets  mean share outside  its s.e.  sets with no point outside\n")
for (setting in list(c(n = 50, sets = 200), c(n = 500, sets = 100),
                     c(n = 2000, sets = 50))) {
  n_points <- setting[["n"]]
  outside <- vapply(seq_len(setting[["sets"]]), function(s) {
    kp <- kplot(stats::rnorm(n_points), stats::rnorm(n_points),
                envelope = TRUE, B = 199L)
    mean(kp$H < kp$lower | kp$H > kp$upper)
  }, 0)
  cat(sprintf("  %5d %9d  %18.4f  %8.4f  %.2f\n", n_points, length(outside),
              mean(outside), stats::sd(outside) / sqrt(length(outside)),
              mean(outside == 0)))
}

cat("\nThe same envelope for three-level independent variables (ties broken), n = 200\n")
outside <- vapply(seq_len(100L), function(s) {
  kp <- suppressWarnings(kplot(sample(3, 200, TRUE), sample(3, 200, TRUE),
                               envelope = TRUE, B = 199L))
  mean(kp$H < kp$lower | kp$H > kp$upper)
}, 0)
cat(sprintf("  mean share outside %.4f (s.e. %.4f) over %d data sets\n",
            mean(outside), stats::sd(outside) / sqrt(length(outside)),
            length(outside)))
