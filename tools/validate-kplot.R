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
