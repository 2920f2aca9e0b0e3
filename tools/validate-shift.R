# Shows by simulation that chiplot_test(null = "shift") holds its level on
# time series that cluster in volatility, where permutations do not: on
# pairs of independent GARCH(1, 1) series, the rejection rates at
# alpha = 0.05 of the whole-plot test and the lower-tail test, each with
# null = "permute" and null = "shift", all four on the same data sets.
# Prints a markdown table (also written to out/validate-shift.md). Not part
# of `make test`: its claims are statistical.
#
# Usage (from the checkout, after `make install`): make validate-shift
#   or Rscript tools/validate-shift.R [WORKERS] [DATA_SETS]
source("tools/validation-report.R")
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args) >= 1L) as.integer(args[[1]]) else 2L
n_sets <- if (length(args) >= 2L) as.integer(args[[2]]) else 600L
# Data sets are spread over the workers; the replicates of each test run
# sequentially inside its worker.
future::plan(future::multisession, workers = workers)

alpha <- 0.05
n <- 1000L
B <- 99L
# GARCH(1, 1) with persistence alpha + beta = 0.99, as daily stock returns
# typically show, and unconditional variance 1.
garch <- list(omega = 0.01, alpha = 0.09, beta = 0.90, burn_in = 1000L)

# r_t = sigma_t z_t, sigma_t^2 = omega + alpha r_{t-1}^2 + beta sigma_{t-1}^2
# (Bollerslev, 1986), with standard normal z_t, started at the unconditional
# variance and run in for `burn_in` steps.
simulate_garch <- function(n, omega, alpha, beta, burn_in) {
  total <- n + burn_in
  z <- stats::rnorm(total)
  r <- numeric(total)
  variance <- omega / (1 - alpha - beta)
  for (t in seq_len(total)) {
    r[t] <- sqrt(variance) * z[t]
    variance <- omega + alpha * r[t]^2 + beta * variance
  }
  r[burn_in + seq_len(n)]
}

one_data_set <- function(i) {
  x <- do.call(simulate_garch, c(list(n = n), garch))
  y <- do.call(simulate_garch, c(list(n = n), garch))
  p <- function(tail, null) {
    chiplot_test(x, y, B = B, tail = tail, null = null,
                 statistic = "meansq")$p.value
  }
  c("whole plot, permute" = p("none", "permute"),
    "whole plot, shift" = p("none", "shift"),
    "lower tail, permute" = p("lower", "permute"),
    "lower tail, shift" = p("lower", "shift"))
}

started <- Sys.time()
set.seed(20261217)
p_values <- do.call(rbind, future.apply::future_lapply(
  seq_len(n_sets), one_data_set, future.seed = TRUE, future.scheduling = 4))
elapsed <- as.numeric(Sys.time() - started, units = "secs")
rates <- colMeans(p_values <= alpha)
# Binomial standard error of a rejection rate near alpha.
standard_error <- sqrt(alpha * (1 - alpha) / n_sets)
parts <- do.call(rbind, strsplit(names(rates), ", "))
table <- data.frame(
  test = parts[, 1L], null = parts[, 2L],
  "rejection rate at 0.05" = sprintf("%.3f", rates),
  "within 0.036-0.064" = ifelse(rates >= 0.036 & rates <= 0.064, "yes", "NO"),
  check.names = FALSE)
report <- c(
  sprintf(paste(
    "Rejection rates at alpha = %.2f of chiplot_test() (statistic \"meansq\")",
    "on %d pairs of independent GARCH(1, 1) series of n = %d",
    "(omega = %s, alpha = %s, beta = %s, normal innovations), B = %d;",
    "binomial standard error of a rate at 0.05: %.3f."),
    alpha, n_sets, n, garch$omega, garch$alpha, garch$beta, B,
    standard_error),
  "", markdown_table(table), "",
  sprintf("Time: %.0f s with %d workers on a machine shared with other jobs.",
          elapsed, workers))
future::plan(future::sequential)
write_report(report, "validate-shift")
