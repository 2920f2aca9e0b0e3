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

seconds <- function(code) {
  gc(FALSE)
  started <- proc.time()[["elapsed"]]
  force(code)
  proc.time()[["elapsed"]] - started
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
  c(bare = seconds(bare_calls()), test = seconds(test_with_seed()))
}, numeric(2)))

speed <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("sequential", "multisession")))
p_values <- c(sequential = NA_real_, multisession = NA_real_)
for (r in seq_len(rounds)) {
  future::plan(future::sequential)
  speed[r, "sequential"] <- seconds(p <- test_with_seed()$p.value)
  p_values[["sequential"]] <- p
  future::plan(future::multisession, workers = 2)
  invisible(chiplot_test(x[1:50], y[1:50], B = 3))  # workers up and loaded
  speed[r, "multisession"] <- seconds(p <- test_with_seed()$p.value)
  p_values[["multisession"]] <- p
}
future::plan(future::sequential)

row <- function(what, against, ms, against_ms, ratio, target, met) {
  sprintf("| %-26s | %-26s | %-16s | %10.1f | %10.1f | %8s | %-8s | %-4s |",
          what, against, sprintf("n=%d B=%d", n, B), ms, against_ms, ratio,
          target, met)
}
overhead_ratio <- stats::median(overhead[, "test"] / overhead[, "bare"])
speedup <- stats::median(speed[, "sequential"] / speed[, "multisession"])
cat(sprintf("%d rounds, alternating; elapsed times, medians; machine shared with other jobs\n",
            rounds))
cat("| what                       | against                    | size             |         ms | against ms |    ratio | target   | met  |\n")
cat("|----------------------------|----------------------------|------------------|------------|------------|----------|----------|------|\n")
cat(row("chiplot_test, sequential", "B + 1 bare C_chivals2 calls",
        1000 * stats::median(overhead[, "test"]),
        1000 * stats::median(overhead[, "bare"]),
        sprintf("%+.1f%%", 100 * (overhead_ratio - 1)), "<= +10%",
        if (overhead_ratio <= 1.10) "yes" else "no"), "\n")
cat(row("chiplot_test, 2 workers", "chiplot_test, sequential",
        1000 * stats::median(speed[, "multisession"]),
        1000 * stats::median(speed[, "sequential"]),
        sprintf("%.2fx", speedup), ">= 1.6x", if (speedup >= 1.6) "yes" else "no"),
    "\n")
cat(sprintf("p-value with set.seed(1): sequential %s, multisession %s: %s\n",
            format(p_values[["sequential"]]), format(p_values[["multisession"]]),
            if (identical(p_values[["sequential"]], p_values[["multisession"]]))
              "identical" else "DIFFERENT"))
