# Makes R/sysdata.rda: the tables that plot(), summary() and autoplot() of
# a chi-plot read, so that drawing a band needs no simulation.
#
#   simulated_band_table        n, level, c, c_simulated, expected,
#                               expected_simulated, B: the pointwise
#                               constants of band = "simulated" and the
#                               share of independent points outside them.
#   fisher_switzer_share_table  n, level, expected, expected_simulated: the
#                               share of independent points outside Fisher
#                               and Switzer's asymptotic band.
#
# Per n, independent chi-plots are simulated once (chi-plots of 1:n against
# random permutations, the replicates of chiplot_band()) and both tables are
# read from the same draws: c is chiplot_band()'s quantile, and each share is
# the pooled share of |chi| strictly above the band's limit.
#
# Usage (from the checkout, after `make install`):
#   Rscript tools/make-band-table.R [WORKERS] [--smooth-only]
# About 5 minutes with 2 workers on the development machine (shared).
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(grep("^[0-9]+$", args))) as.integer(grep("^[0-9]+$", args, value = TRUE)[1]) else 2L
if (!"--smooth-only" %in% args) future::plan(future::multisession, workers = workers)

levels <- c(0.8, 0.85, 0.9, 0.95, 0.975, 0.99, 0.995)
fisher_switzer_constants <- brenzel:::fisher_switzer_constants
sizes <- c(5:10, 12, 14, 16, 18, 20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 90, 100, 120, 150, 200, 250,
           300, 400, 500, 700, 1000, 1500, 2000, 3000, 5000, 7000, 10000)
# Every n below 30, where chi takes few values and the shares jump with n,
# so that no small n is interpolated; added after the sizes above, and
# simulated after them, so that adding them left the random numbers of
# those as they were.
sizes <- c(sizes, setdiff(5:29, sizes))
# At least 2000 chi-plots, and at least 500,000 points (n - 2 or so are
# kept per chi-plot), per n: the quantiles of small n need many
# replicates, those of large n many points.
replicates_for <- function(n) max(2000L, as.integer(ceiling(5e5 / n)))

# The simulated constants and shares carry Monte Carlo noise (c of about
# 0.01 to 0.02: the points of one chi-plot are strongly correlated, so
# 500,000 points are worth far fewer independent ones), more than they
# change with n beyond n = 30. There the table holds, per level, the
# least-squares fit of a + b / sqrt(n) + d / n to the simulated values;
# below 30, where chi takes few values and they jump with n, the simulated
# values as they are. Both are kept: `c` (used) and `c_simulated`, and so
# for the shares.
smooth_over_n <- function(table, column, from = 30) {
  simulated <- paste0(column, "_simulated")
  table[[column]] <- table[[simulated]]
  for (level in unique(table$level)) {
    rows <- table$level == level & table$n >= from
    fit <- stats::lm(table[[simulated]][rows] ~ I(1 / sqrt(table$n[rows])) +
                       I(1 / table$n[rows]))
    table[[column]][rows] <- unname(stats::fitted(fit))
  }
  table
}

# The share of the pooled draws of |chi| strictly above each limit.
share_outside <- function(draws, limit) {
  vapply(limit, function(l) mean(draws > l), numeric(1L))
}

if ("--smooth-only" %in% args) {
  # Refit the tables of the current file without simulating again.
  load("R/sysdata.rda")
} else {
  set.seed(20261215)
  started <- Sys.time()
  simulated <- lapply(sizes, function(n) {
    B <- replicates_for(n)
    draws <- unlist(brenzel:::run_replicates(
      B, brenzel:::band_replicate(n), what = "band replicates"))
    limit <- stats::quantile(draws, levels, type = 1, names = FALSE)
    fs_level <- as.numeric(names(fisher_switzer_constants))
    list(n = n, draws = draws,
         constants = data.frame(n = n, level = levels,
                                c_simulated = limit * sqrt(n), B = B),
         fisher_switzer = data.frame(
           n = n, level = fs_level,
           expected_simulated = share_outside(
             draws, unname(fisher_switzer_constants) / sqrt(n))))
  })
  cat(sprintf("%d sizes in %.0f s\n", length(sizes),
              as.numeric(Sys.time() - started, units = "secs")))
  simulated_band_table <- do.call(rbind, lapply(simulated, `[[`, "constants"))
  fisher_switzer_share_table <- do.call(
    rbind, lapply(simulated, `[[`, "fisher_switzer"))
  simulated_band_table <- smooth_over_n(simulated_band_table, "c")
  # The share outside the constants as tabulated (smoothed for n >= 30),
  # from the same draws.
  simulated_band_table$expected_simulated <- unlist(lapply(simulated, function(s) {
    rows <- simulated_band_table$n == s$n
    share_outside(s$draws, simulated_band_table$c[rows] / sqrt(s$n))
  }))
  rm(simulated)
}
future::plan(future::sequential)
order_rows <- function(table) {
  rownames(table) <- NULL
  table[order(table$n, table$level), ]
}
simulated_band_table <- smooth_over_n(simulated_band_table, "c")
simulated_band_table <- smooth_over_n(simulated_band_table, "expected")
simulated_band_table <- order_rows(simulated_band_table[
  c("n", "level", "c", "c_simulated", "expected", "expected_simulated", "B")])
fisher_switzer_share_table <- smooth_over_n(fisher_switzer_share_table, "expected")
fisher_switzer_share_table <- order_rows(fisher_switzer_share_table[
  c("n", "level", "expected", "expected_simulated")])
rownames(simulated_band_table) <- rownames(fisher_switzer_share_table) <- NULL

wide <- function(table, value) {
  shown <- table[c("n", "level")]
  shown$value <- value
  reshape(shown, idvar = "n", timevar = "level", direction = "wide")
}
cat("Simulated pointwise constants c (as simulated):\n")
print(wide(simulated_band_table, sprintf("%.3f (%.3f)", simulated_band_table$c,
                                         simulated_band_table$c_simulated)),
      row.names = FALSE)
cat("\n% of independent points outside the simulated band (as simulated):\n")
print(wide(simulated_band_table,
           sprintf("%.2f (%.2f)", 100 * simulated_band_table$expected,
                   100 * simulated_band_table$expected_simulated)),
      row.names = FALSE)
cat("\n% of independent points outside the Fisher-Switzer band (as simulated):\n")
print(wide(fisher_switzer_share_table,
           sprintf("%.2f (%.2f)", 100 * fisher_switzer_share_table$expected,
                   100 * fisher_switzer_share_table$expected_simulated)),
      row.names = FALSE)
save(simulated_band_table, fisher_switzer_share_table, file = "R/sysdata.rda",
     compress = "xz")
