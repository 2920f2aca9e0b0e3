# What the permutation machinery costs and gains, measured side by side in
# one run at n = 2000, B = 999:
#   1. chiplot_test() sequentially against the B + 1 bare .Call(C_chivals2)
#      calls it makes (the rest is seeding, chunking, progress, shuffling);
#   2. chiplot_test() with plan(multisession, workers = 2) against
#      sequential;
#   3. the p-values of both plans for one seed, which must be identical.
# The two sides alternate round by round; ratios are medians of the
# per-round ratios. Prints rows in the format of the other benchmark tables.
#
# Usage: Rscript bench/bench_inference.R [--quick]   (make bench-inference)
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
if (!requireNamespace("future", quietly = TRUE)) stop("needs the future package")
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- if (quick) 1L else 5L
n <- 2000L
B <- 999L
set.seed(42)
x <- stats::rnorm(n)
y <- 0.1 * x + stats::rnorm(n)

# Elapsed seconds, and the CPU seconds of this process (user + system): on
# a machine shared with other jobs the CPU time of the sequential side is
# the steadier measure of the work done; the speed-up can only be elapsed.
seconds <- function(code) {
  gc(FALSE)
  started <- proc.time()
  force(code)
  used <- proc.time() - started
  c(elapsed = used[["elapsed"]], cpu = used[["user.self"]] + used[["sys.self"]])
}
bare_calls <- function() {
  for (b in seq_len(B + 1L)) .Call(brenzel:::C_chivals2, x, y)
}
test_with_seed <- function() {
  set.seed(1)
  chiplot_test(x, y, B = B)
}

future::plan(future::sequential)
overhead <- t(vapply(seq_len(rounds), function(r) {
  bare <- seconds(bare_calls())
  test <- seconds(test_with_seed())
  c(bare = bare[["elapsed"]], test = test[["elapsed"]],
    bare_cpu = bare[["cpu"]], test_cpu = test[["cpu"]])
}, numeric(4)))

speed <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("sequential", "multisession")))
p_values <- c(sequential = NA_real_, multisession = NA_real_)
for (r in seq_len(rounds)) {
  future::plan(future::sequential)
  speed[r, "sequential"] <- seconds(p <- test_with_seed()$p.value)[["elapsed"]]
  p_values[["sequential"]] <- p
  future::plan(future::multisession, workers = 2)
  invisible(chiplot_test(x[1:50], y[1:50], B = 3))  # workers up and loaded
  speed[r, "multisession"] <- seconds(p <- test_with_seed()$p.value)[["elapsed"]]
  p_values[["multisession"]] <- p
}
future::plan(future::sequential)

# The same at n = 6000, where each replicate costs about 4 ms: the fixed
# cost of starting the futures weighs less.
large <- list(x = stats::rnorm(6000L))
large$y <- 0.1 * large$x + stats::rnorm(6000L)
speed_large <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("sequential", "multisession")))
for (r in seq_len(rounds)) {
  future::plan(future::sequential)
  speed_large[r, "sequential"] <- seconds(chiplot_test(large$x, large$y, B = B))[["elapsed"]]
  future::plan(future::multisession, workers = 2)
  invisible(chiplot_test(x[1:50], y[1:50], B = 3))
  speed_large[r, "multisession"] <- seconds(chiplot_test(large$x, large$y, B = B))[["elapsed"]]
}
future::plan(future::sequential)

row <- function(what, against, ms, against_ms, ratio, target, met) {
  sprintf("| %-28s | %-28s | %-16s | %10.1f | %10.1f | %8s | %-8s | %-4s |",
          what, against, sprintf("n=%d B=%d", n, B), ms, against_ms, ratio,
          target, met)
}
overhead_ratio <- stats::median(overhead[, "test"] / overhead[, "bare"])
cpu_ratio <- stats::median(overhead[, "test_cpu"] / overhead[, "bare_cpu"])
speedup <- stats::median(speed[, "sequential"] / speed[, "multisession"])
cat(sprintf("%d rounds, alternating; medians; machine shared with other jobs (load average %s)\n",
            rounds, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat("| what                         | against                      | size             |         ms | against ms |    ratio | target   | met  |\n")
cat("|------------------------------|------------------------------|------------------|------------|------------|----------|----------|------|\n")
cat(row("chiplot_test, sequential", "B + 1 bare C_chivals2 calls",
        1000 * stats::median(overhead[, "test"]),
        1000 * stats::median(overhead[, "bare"]),
        sprintf("%+.1f%%", 100 * (overhead_ratio - 1)), "<= +10%",
        if (overhead_ratio <= 1.10) "yes" else "no"), "\n")
cat(row("chiplot_test, sequential, CPU", "B + 1 bare calls, CPU",
        1000 * stats::median(overhead[, "test_cpu"]),
        1000 * stats::median(overhead[, "bare_cpu"]),
        sprintf("%+.1f%%", 100 * (cpu_ratio - 1)), "<= +10%",
        if (cpu_ratio <= 1.10) "yes" else "no"), "\n")
cat(row("chiplot_test, 2 workers", "chiplot_test, sequential",
        1000 * stats::median(speed[, "multisession"]),
        1000 * stats::median(speed[, "sequential"]),
        sprintf("%.2fx", speedup), ">= 1.6x", if (speedup >= 1.6) "yes" else "no"),
    "\n")
speedup_large <- stats::median(speed_large[, "sequential"] / speed_large[, "multisession"])
cat(sprintf("| %-28s | %-28s | %-16s | %10.1f | %10.1f | %8s | %-8s | %-4s |\n",
            "chiplot_test, 2 workers", "chiplot_test, sequential",
            sprintf("n=6000 B=%d", B), 1000 * stats::median(speed_large[, "multisession"]),
            1000 * stats::median(speed_large[, "sequential"]),
            sprintf("%.2fx", speedup_large), "-", "-"))
cat(sprintf("p-value with set.seed(1): sequential %s, multisession %s: %s\n",
            format(p_values[["sequential"]]), format(p_values[["multisession"]]),
            if (identical(p_values[["sequential"]], p_values[["multisession"]]))
              "identical" else "DIFFERENT"))
