# Shows by simulation that the share of points outside each control band
# that summary() of a chi-plot prints as "expected" is the share that
# independent data leave outside that band: for the default simulated
# pointwise band, for Fisher and Switzer's asymptotic band, and for a
# simultaneous band from chiplot_band(). Prints markdown tables (also
# written to out/validate-bands.md). Not part of `make test`: its claims
# are statistical.
#
# Usage (from the checkout, after `make install`): make validate-bands
#   or Rscript tools/validate-bands.R [WORKERS] [DATA_SETS]
source("tools/validation-report.R")
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args) >= 1L) as.integer(args[[1]]) else 2L
n_sets <- if (length(args) >= 2L) as.integer(args[[2]]) else 10000L
future::plan(future::multisession, workers = workers)

sizes <- c(40L, 200L, 500L, 1000L, 2000L)
levels <- c(0.9, 0.95, 0.99)
simultaneous_B <- 2000L
started <- Sys.time()
set.seed(20261216)

# What summary() prints beside a band: the `expected` column of the summary
# of a chi-plot of this n (any data of this n give the same column).
printed_expected <- function(n, band) {
  cp <- chiplot(seq_len(n), seq_len(n))
  summary(cp, level = if (is.character(band)) levels else band$level,
          band = band)$band
}

band_shares <- function(n) {
  simulated <- printed_expected(n, "simulated")
  fisher_switzer <- printed_expected(n, "fisher-switzer")
  whole <- chiplot_band(n, level = 0.95, B = simultaneous_B,
                        type = "simultaneous")
  whole_printed <- printed_expected(n, whole)
  limits <- c(simulated$limit, fisher_switzer$limit, whole$limit)
  counts <- future.apply::future_lapply(seq_len(n_sets), function(i) {
    chi <- abs(chiplot(stats::rnorm(n), stats::rnorm(n))$chi)
    c(length(chi), vapply(limits, function(l) sum(chi > l), 0))
  }, future.seed = TRUE, future.scheduling = 4)
  counts <- do.call(rbind, counts)
  kept <- sum(counts[, 1L])
  outside <- counts[, -1L, drop = FALSE]
  share <- colSums(outside) / kept
  k <- length(levels)
  rbind(
    data.frame(n = n, band = "simulated (default)", level = simulated$level,
               printed = simulated$expected, measured = share[seq_len(k)],
               any_outside = NA),
    data.frame(n = n, band = "Fisher-Switzer (asymptotic)",
               level = fisher_switzer$level, printed = fisher_switzer$expected,
               measured = share[k + seq_len(k)], any_outside = NA),
    data.frame(n = n, band = "simultaneous, B = 2000", level = whole$level,
               printed = whole_printed$expected, measured = share[2L * k + 1L],
               any_outside = mean(outside[, 2L * k + 1L] > 0)))
}

rows <- do.call(rbind, lapply(sizes, band_shares))
percent <- function(x, digits = 2) ifelse(is.na(x), "", sprintf(paste0("%.", digits, "f"), 100 * x))
table <- data.frame(
  n = rows$n, band = rows$band, level = sprintf("%.2f", rows$level),
  "printed expected %" = ifelse(rows$printed > 0 & rows$printed < 0.001,
                                percent(rows$printed, 2), percent(rows$printed, 1)),
  "measured % of points outside" = percent(rows$measured),
  "% of data sets with a point outside" = percent(rows$any_outside),
  check.names = FALSE)
elapsed <- as.numeric(Sys.time() - started, units = "secs")
report <- c(
  sprintf(paste(
    "Share of points outside each band on %d fresh data sets of independent",
    "standard normal pairs per n (pooled over all kept points), beside the",
    "share summary() prints as expected (as printed)."),
    n_sets),
  "", markdown_table(table), "",
  sprintf("Time: %.0f s with %d workers on a machine shared with other jobs.",
          elapsed, workers))
future::plan(future::sequential)
write_report(report, "validate-bands")
