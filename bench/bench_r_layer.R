# What the R code around the bivariate routine costs: chiplot_test() against
# the bare .Call(C_chivals2) calls it makes (B + 1 for "meansq" and
# "outside", 4 (B + 1) for the four views of "strength"; a shift test of n
# observations with B >= n - 1 makes n - 1 replicates), and chiplot()
# against one bare call. The rest of a replicate is drawing the
# permutation, its random-number stream and the runner; the "sample.int"
# rows time the draws alone, the part no rewrite of the R code can save.
# The routine is looked up once, outside the timed loops. Both sides alternate round by round, in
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
  cat(sprintf("| %-21s | %-17s | %-16s | %10.3f | %10.3f | %7s | %7s | %7.2fx | %4.2f-%4.2fx | %-8s | %-4s |\n",
              what, versus, size, 1e3 * stats::median(slow_s), 1e3 * stats::median(fast_s),
              "-", "-", ratio, min(ratios), max(ratios),
              if (is.na(target)) "-" else sprintf("<= %.2fx", target),
              if (is.na(target)) "-" else if (ratio <= target) "yes" else "no"))
}

B <- 999L
chivals2 <- brenzel:::C_chivals2
bare_calls <- function(x, y, calls) {
  force(x)
  force(y)
  function() for (b in seq_len(calls)) .Call(chivals2, x, y)
}
# Timed on a warm session: the first call loads the packages of the
# parallel runner.
invisible(chiplot_test(stats::rnorm(50), stats::rnorm(50), B = 9))
for (n in c(50L, 2000L)) {
  set.seed(42)
  x <- stats::rnorm(n)
  y <- 0.1 * x + stats::rnorm(n)
  small <- n == 50L
  for (statistic in c("strength", "meansq", "outside")) {
    for (null in c("permute", "shift")) {
      replicates <- if (null == "shift") min(B, n - 1L) else B
      views <- if (statistic == "strength") 4L else 1L
      test <- local({
        statistic <- statistic
        null <- null
        function() chiplot_test(x, y, B = B, statistic = statistic, null = null)
      })
      calls <- views * (replicates + 1L)
      # Each side a tenth of a second or more a round.
      repeats <- if (small) max(1L, 8000L %/% calls) else 1L
      row(sprintf("chiplot_test %s", statistic), sprintf("%d bare calls", calls),
          sprintf("n=%d, %s", n, null), test, bare_calls(x, y, calls),
          repeats, if (small) 10L * repeats else 1L,
          if (views == 1L && null == "permute") (if (small) 1.3 else 1.1) else NA)
    }
  }
  draws <- local({
    n <- n
    function() for (b in seq_len(B)) sample.int(n)
  })
  row("B sample.int(n)", sprintf("%d bare calls", B + 1L), sprintf("n=%d", n),
      draws, bare_calls(x, y, B + 1L), if (small) 20L else 1L,
      if (small) 40L else 1L, NA)
}
set.seed(42)
x <- stats::rnorm(50L)
y <- stats::rnorm(50L)
row("chiplot", "one bare call", "n=50", function() chiplot(x, y),
    function() .Call(chivals2, x, y), 200L, 40000L, NA)
