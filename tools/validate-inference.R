# Shows by simulation that the tests hold their level, what power they
# have next to Kendall's and Spearman's tests, and that the simulated bands
# hold theirs. Prints markdown tables (also written to
# out/validate-inference.md) and the time taken. Not part of `make test`:
# it runs for minutes and its claims are statistical.
#
# Usage (from the checkout, after `make install`): make validate
#   or Rscript tools/validate-inference.R [WORKERS]
source("tools/validation-report.R")
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args)) as.integer(args[[1]]) else 2L
# The data sets are spread over the workers; the permutations of each test
# then run sequentially inside its worker (future's default for nested
# futures), so the two levels never compete for the cores.
future::plan(future::multisession, workers = workers)

alpha <- 0.05
n_sets <- 1000L        # data sets per rejection rate
B <- 199L              # permutations per test
band_B <- 10000L       # chi-plots per simulated band
band_sets <- 10000L    # fresh data sets per band check
band_levels <- c(0.9, 0.95, 0.99)
started <- Sys.time()
set.seed(20261215)

over_data_sets <- function(count, one) {
  future.apply::future_lapply(seq_len(count), one, future.seed = TRUE,
                              future.scheduling = 4)
}

# p-values of the three permutation tests on one data set (x, y), plus
# Kendall's and Spearman's tests for the power table.
p_values <- function(x, y, with_rank_tests = FALSE) {
  p <- c(
    "chiplot_test, meansq" = chiplot_test(x, y, B = B, statistic = "meansq")$p.value,
    "chiplot_test, outside" = chiplot_test(x, y, B = B, statistic = "outside")$p.value,
    "chimult_test" = chimult_test(cbind(x, y), B = B)$p.value)
  if (with_rank_tests) {
    p <- c(p,
           "cor.test, kendall" = suppressWarnings(
             stats::cor.test(x, y, method = "kendall")$p.value),
           "cor.test, spearman" = suppressWarnings(
             stats::cor.test(x, y, method = "spearman")$p.value))
  }
  p
}

rejection_rates <- function(n, make_data, with_rank_tests) {
  p <- over_data_sets(n_sets, function(i) {
    data <- make_data(n)
    p_values(data$x, data$y, with_rank_tests)
  })
  colMeans(do.call(rbind, p) <= alpha)
}

independent <- function(n) list(x = stats::rnorm(n), y = stats::rnorm(n))
correlated <- function(n) {
  x <- stats::rnorm(n)
  list(x = x, y = 0.3 * x + sqrt(1 - 0.3^2) * stats::rnorm(n))
}
# Non-monotone: y depends on |x| only, so the rank correlation is 0.
parabola <- function(n) {
  x <- stats::rnorm(n)
  list(x = x, y = x^2 + 2 * stats::rnorm(n))
}

format_rate <- function(rate) sprintf("%.3f", rate)

# 1. Level: rejection rates at alpha under independence.
level_rows <- lapply(c(50L, 200L), function(n) {
  rates <- rejection_rates(n, independent, FALSE)
  data.frame(test = names(rates), n = n, rate = format_rate(rates),
             within = ifelse(rates >= 0.036 & rates <= 0.064, "yes", "NO"),
             check.names = FALSE)
})
level_table <- do.call(rbind, level_rows)
names(level_table) <- c("test", "n", "rejection rate at 0.05",
                        "within 0.036-0.064")
level_time <- as.numeric(Sys.time() - started, units = "secs")

# 2. Power at n = 100, same data sets for every test.
power_rates <- list(
  "normal, rho = 0.3" = rejection_rates(100L, correlated, TRUE),
  "y = x^2 + 2 e" = rejection_rates(100L, parabola, TRUE))
power_table <- data.frame(test = names(power_rates[[1]]),
                          lapply(power_rates, format_rate),
                          check.names = FALSE)
names(power_table)[-1] <- sprintf("power, %s", names(power_rates))
power_time <- as.numeric(Sys.time() - started, units = "secs") - level_time

# 3. Bands: simulate each band, then count on fresh independent data sets.
band_check <- function(n) {
  pointwise <- brenzel:::band_limits("simulated", band_levels, n, NULL)$limit
  fisher_switzer <- brenzel:::band_limits("fisher-switzer", band_levels, n,
                                          NULL)$limit
  simultaneous <- chiplot_band(n, level = band_levels, B = band_B,
                               type = "simultaneous")$limit
  counts <- over_data_sets(band_sets, function(i) {
    chi <- abs(chiplot(stats::rnorm(n), stats::rnorm(n))$chi)
    c(kept = length(chi),
      pointwise = vapply(pointwise, function(l) sum(chi > l), 0),
      fisher_switzer = vapply(fisher_switzer, function(l) sum(chi > l), 0),
      any = vapply(simultaneous, function(l) as.numeric(any(chi > l)), 0))
  })
  counts <- do.call(rbind, counts)
  kept <- sum(counts[, "kept"])
  share <- function(prefix) colSums(counts[, grep(prefix, colnames(counts))])
  data.frame(n = n, level = band_levels,
             pointwise = 100 * share("^pointwise") / kept,
             fisher_switzer = 100 * share("^fisher_switzer") / kept,
             any = 100 * share("^any") / band_sets)
}
band_rows <- do.call(rbind, lapply(c(50L, 200L, 350L, 1000L), band_check))
nominal <- 100 * (1 - band_rows$level)
band_table <- data.frame(
  n = band_rows$n,
  level = sprintf("%.2f", band_rows$level),
  "nominal %" = sprintf("%.1f", nominal),
  "outside simulated pointwise band %" = sprintf("%.2f", band_rows$pointwise),
  "within +/-0.5" = ifelse(abs(band_rows$pointwise - nominal) <= 0.5, "yes", "NO"),
  "outside Fisher-Switzer band %" = sprintf("%.2f", band_rows$fisher_switzer),
  "data sets with a point outside the simultaneous band %" =
    sprintf("%.2f", band_rows$any),
  "within +/-1.5" = ifelse(abs(band_rows$any - nominal) <= 1.5, "yes", "NO"),
  check.names = FALSE)
band_time <- as.numeric(Sys.time() - started, units = "secs") - level_time - power_time

report <- c(
  sprintf("Level: %d data sets of independent standard normal pairs per n, B = %d permutations; chimult_test with each variable a block.",
          n_sets, B),
  "", markdown_table(level_table), "",
  sprintf("Power at n = 100: %d data sets per alternative, B = %d, rejection at 0.05; every test on the same data sets.",
          n_sets, B),
  "", markdown_table(power_table), "",
  sprintf(paste("Bands: share of points outside (pointwise, pooled over all kept points) and share of data sets with any point outside (simultaneous),",
                "on %d fresh independent data sets per n. Pointwise: the table behind band = \"simulated\" (n = 350 is not in it: interpolated).",
                "Simultaneous: chiplot_band(n, B = %d, type = \"simultaneous\")."),
          band_sets, band_B),
  "", markdown_table(band_table), "",
  sprintf("Time: %.0f s for the level, %.0f s for the power, %.0f s for the bands, with %d workers (plan(multisession)) on a machine shared with other jobs.",
          level_time, power_time, band_time, workers))
future::plan(future::sequential)
write_report(report, "validate-inference")
