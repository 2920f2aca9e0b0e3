# What the R code around the bivariate routine costs: chiplot_test() against
# the B + 1 bare .Call(C_chivals2) calls it makes (the rest is drawing the
# permutations, the replicates' random-number streams and the runner), and
# chiplot() against one bare call. Both sides alternate round by round, in
# CPU time of this process; the ratio is the median of the per-round
# ratios, with the smallest and largest beside it. Prints rows of the table
# that bench_kernels starts.
#
# Usage: Rscript bench/bench_r_layer.R [--quick]
suppressPackageStartupMessages(library(brenzel))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- if (quick) 1L else 5L

cpu_seconds <- function(f, times = 1L) {
  start <- proc.time()
  for (k in seq_len(times)) f()
  used <- proc.time() - start
  (used[["user.self"]] + used[["sys.self"]]) / times
}

# One row: `fast` (the bare calls) against `slow` (the R function), each
# repeated so that a round takes a tenth of a second or more (proc.time()
# counts in milliseconds).
row <- function(what, versus, size, slow, fast, slow_times, fast_times, target) {
  slow_s <- fast_s <- numeric(rounds)
  for (r in seq_len(rounds)) {
    if (r %% 2 == 1) {
      fast_s[r] <- cpu_seconds(fast, fast_times)
      slow_s[r] <- cpu_seconds(slow, slow_times)
    } else {
      slow_s[r] <- cpu_seconds(slow, slow_times)
      fast_s[r] <- cpu_seconds(fast, fast_times)
    }
  }
  ratios <- slow_s / fast_s
  ratio <- stats::median(ratios)
  cat(sprintf("| %-20s | %-24s | %-22s | %10.3f | %10.3f | %7s | %7s | %7.2fx | %4.2f-%4.2fx | %-8s | %-4s |\n",
              what, versus, size, 1e3 * stats::median(slow_s), 1e3 * stats::median(fast_s),
              "-", "-", ratio, min(ratios), max(ratios),
              if (is.na(target)) "-" else sprintf("<= %.2fx", target),
              if (is.na(target)) "-" else if (ratio <= target) "yes" else "no"))
}

B <- 999L
for (n in c(50L, 2000L)) {
  set.seed(42)
  x <- stats::rnorm(n)
  y <- 0.1 * x + stats::rnorm(n)
  bare_calls <- function() for (b in seq_len(B + 1L)) .Call(brenzel:::C_chivals2, x, y)
  test <- function() chiplot_test(x, y, B = B)
  row("chiplot_test B=999", "B + 1 bare calls", paste0("n=", n), test, bare_calls,
      if (n == 50L) 5L else 1L, if (n == 50L) 40L else 1L, if (n == 50L) 1.3 else 1.1)
}
set.seed(42)
x <- stats::rnorm(50L)
y <- stats::rnorm(50L)
row("chiplot", "one bare call", "n=50", function() chiplot(x, y),
    function() .Call(brenzel:::C_chivals2, x, y), 200L, 40000L, NA)
