# Makes R/sysdata.rda: the table of simulated pointwise control-band
# constants that plot(cp, band = "simulated") and summary() read, so that
# drawing a chi-plot needs no simulation. Each row is chiplot_band() at one
# n, so the table and the function cannot disagree.
#
# Usage (from the checkout, after `make install`):
#   Rscript tools/make-band-table.R [WORKERS] [--smooth-only]
# About 9 minutes with 2 workers on the development machine (shared).
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(grep("^[0-9]+$", args))) as.integer(grep("^[0-9]+$", args, value = TRUE)[1]) else 2L
if (!"--smooth-only" %in% args) future::plan(future::multisession, workers = workers)

levels <- c(0.8, 0.85, 0.9, 0.95, 0.975, 0.99, 0.995)
sizes <- c(5:10, 12, 14, 16, 18, 20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 90, 100, 120, 150, 200, 250,
           300, 400, 500, 700, 1000, 1500, 2000, 3000, 5000, 7000, 10000)
# At least 2000 chi-plots, and at least 500,000 points (n - 2 or so are
# kept per chi-plot), per n: the quantiles of small n need many
# replicates, those of large n many points.
replicates_for <- function(n) max(2000L, as.integer(ceiling(5e5 / n)))

# The simulated constants carry Monte Carlo noise of about 0.01 to 0.02
# (the points of one chi-plot are strongly correlated, so 500,000 points
# are worth far fewer independent ones), more than c changes with n beyond
# n = 30. There the table holds, per level, the least-squares fit of
# c = a + b / sqrt(n) + d / n to the simulated constants; below 30, where
# chi takes few values and c jumps with n, the simulated constants as they
# are. Both are kept: `c` (used) and `c_simulated`.
smooth_over_n <- function(table, from = 30) {
  table$c <- table$c_simulated
  for (level in unique(table$level)) {
    rows <- table$level == level & table$n >= from
    fit <- stats::lm(c_simulated ~ I(1 / sqrt(n)) + I(1 / n), data = table[rows, ])
    table$c[rows] <- unname(stats::fitted(fit))
  }
  table
}

if ("--smooth-only" %in% args) {
  # Refit the constants of the current table without simulating again.
  load("R/sysdata.rda")
  if (is.null(simulated_band_table$c_simulated)) {
    simulated_band_table$c_simulated <- simulated_band_table$c
  }
} else {
  set.seed(20261215)
  started <- Sys.time()
  rows <- lapply(sizes, function(n) {
    band <- chiplot_band(n, level = levels, B = replicates_for(n))
    data.frame(n = n, level = band$level, c_simulated = band$c,
               B = attr(band, "B"))
  })
  simulated_band_table <- do.call(rbind, rows)
  cat(sprintf("%d sizes in %.0f s\n", length(sizes),
              as.numeric(Sys.time() - started, units = "secs")))
}
future::plan(future::sequential)
simulated_band_table <- smooth_over_n(
  simulated_band_table[c("n", "level", "c_simulated", "B")])
simulated_band_table <- simulated_band_table[c("n", "level", "c", "c_simulated", "B")]
shown <- simulated_band_table
shown$c <- sprintf("%.3f (%.3f)", shown$c, shown$c_simulated)
print(reshape(shown[c("n", "level", "c")], idvar = "n", timevar = "level",
              direction = "wide"), row.names = FALSE)
save(simulated_band_table, file = "R/sysdata.rda", compress = "xz")
