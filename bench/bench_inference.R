# What the replicate runner costs and gains, measured side by side in one
# run:
#   1. chiplot_test() sequentially against the B + 1 bare .Call(C_chivals2)
#      calls it makes (the rest is seeding, chunking, progress, shuffling);
#   2. each inference call with plan(multisession, workers = 2) against the
#      same call under plan(sequential): calls too small to repay starting
#      futures must not lose (ratio <= 1.2), heavy ones must gain;
#   3. the results of both plans for one seed, which must be identical.
# The two sides alternate round by round; each side reports the minimum and
# the median of its rounds, in elapsed seconds and in CPU seconds of this R
# process (the workers' CPU is not in it: under multisession that column
# shows what the calling process itself still does).
#
# Usage: Rscript bench/bench_inference.R [--quick]   (make bench-inference)
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
if (!requireNamespace("future", quietly = TRUE)) stop("needs the future package")
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- if (quick) 1L else 3L

pair_data <- function(n, seed) {
  set.seed(seed)
  x <- stats::rnorm(n)
  list(x = x, y = 0.1 * x + stats::rnorm(n))
}
columns <- function(n, d, seed) {
  set.seed(seed)
  z <- stats::rnorm(n)
  as.data.frame(lapply(seq_len(d), function(j) 0.3 * z + stats::rnorm(n)))
}
small <- pair_data(2000L, 42)
large <- pair_data(20000L, 43)
six <- columns(2000L, 6L, 44)
six_small <- columns(1000L, 6L, 45)

# Elapsed seconds, and the CPU seconds of this process (user + system).
seconds <- function(code) {
  gc(FALSE)
  started <- proc.time()
  force(code)
  used <- proc.time() - started
  c(elapsed = used[["elapsed"]], cpu = used[["user.self"]] + used[["sys.self"]])
}

# Each case returns what must not depend on the plan.
cases <- list(
  list(what = "chiplot_band pointwise", size = "n=500 B=1000", goal = "<= 1.2",
       repeats = 5L, run = function() {
         set.seed(1)
         chiplot_band(500, B = 1000)$limit
       }),
  list(what = "chiplot_test", size = "n=2000 B=999", goal = "<= 1.2",
       run = function() {
         set.seed(1)
         chiplot_test(small$x, small$y, B = 999, statistic = "meansq")$p.value
       }),
  list(what = "chiplot_test", size = "n=20000 B=199", goal = "<= 0.625",
       run = function() {
         set.seed(1)
         chiplot_test(large$x, large$y, B = 199, statistic = "meansq")$p.value
       }),
  list(what = "chipairs", size = "n=2000 d=6", goal = "<= 1.2",
       repeats = 20L, run = function() {
         chipairs(six)$summary$mean_chi
       }),
  list(what = "chipairs, test", size = "n=1000 d=6 B=199", goal = "< 1",
       run = function() {
         set.seed(1)
         chipairs(six_small, test = TRUE, B = 199)$summary$p_value
       })
)
if (quick) cases <- cases[-3L]

# Starts the workers, loads the package in each and returns their process
# ids: a small call of two forced futures (the runner alone would keep it
# in this process).
warm_up <- function() {
  old <- options(brenzel.chunks = 2L)
  on.exit(options(old))
  unique(unlist(brenzel:::run_replicates(2L, function(i) {
    Sys.sleep(0.3)
    Sys.getpid()
  }, seed = FALSE)))
}

# Waits until the workers `pids` have used no CPU for half a second: a
# worker still busy after its futures (collecting garbage, say) would
# compete with the call being timed, which on two cores shows in the
# calling process's own CPU time too.
settle <- function(pids, timeout = 10) {
  waited <- 0
  repeat {
    before <- process_cpu(pids)
    Sys.sleep(0.5)
    waited <- waited + 0.5
    if (all(process_cpu(pids) == before) || waited >= timeout) return(invisible())
  }
}

# CPU seconds used so far by the processes `pids` (Linux: utime + stime of
# /proc/PID/stat, in clock ticks).
ticks_per_second <- as.numeric(system("getconf CLK_TCK", intern = TRUE))
process_cpu <- function(pids) {
  vapply(pids, function(pid) {
    fields <- strsplit(sub(".*\\) ", "", readLines(sprintf("/proc/%d/stat", pid))),
                       " ")[[1]]
    (as.numeric(fields[[12]]) + as.numeric(fields[[13]])) / ticks_per_second
  }, 0)
}

# Per round and side: elapsed, CPU of this process, CPU of the workers
# (summed) and the CPU path (this process plus the busiest worker), which
# is what the elapsed time would be on an idle machine, less waiting. A
# call of a few hundredths of a second is timed over `repeats` calls in a
# row (the figures are per call), so that one round is not one tick of
# the clock.
measure <- function(case) {
  repeats <- if (is.null(case$repeats)) 1L else case$repeats
  run <- function() {
    for (k in seq_len(repeats)) result <- case$run()
    result
  }
  times <- array(NA_real_, c(rounds, 2L, 4L),
                 list(NULL, c("sequential", "multisession"),
                      c("elapsed", "cpu", "workers", "path")))
  results <- list()
  for (r in seq_len(rounds)) {
    future::plan(future::sequential)
    used <- seconds(results$sequential <- run()) / repeats
    times[r, "sequential", ] <- c(used, 0, used[["cpu"]])
    future::plan(future::multisession, workers = 2)
    pids <- warm_up()
    settle(pids)
    before <- process_cpu(pids)
    used <- seconds(results$multisession <- run()) / repeats
    workers <- (process_cpu(pids) - before) / repeats
    times[r, "multisession", ] <- c(used, sum(workers), used[["cpu"]] + max(workers))
  }
  future::plan(future::sequential)
  list(times = times,
       same = identical(results$sequential, results$multisession))
}

overhead <- function(n_rounds) {
  B <- 999L
  bare_calls <- function() {
    for (b in seq_len(B + 1L)) .Call(brenzel:::C_chivals2, small$x, small$y)
  }
  future::plan(future::sequential)
  t(vapply(seq_len(n_rounds), function(r) {
    bare <- seconds(bare_calls())
    test <- seconds({set.seed(1); chiplot_test(small$x, small$y, B = B, statistic = "meansq")})
    c(bare = bare[["elapsed"]], test = test[["elapsed"]],
      bare_cpu = bare[["cpu"]], test_cpu = test[["cpu"]])
  }, numeric(4)))
}

cat(sprintf("%d rounds, alternating; machine shared with other jobs (load average %s)\n",
            rounds, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cost <- overhead(rounds)
ratio <- stats::median(cost[, "test"] / cost[, "bare"])
ratio_cpu <- stats::median(cost[, "test_cpu"] / cost[, "bare_cpu"])
cat(sprintf(paste("chiplot_test n=2000 B=999, sequential, against its B + 1 bare",
                  "C_chivals2 calls: %+.1f%% elapsed, %+.1f%% CPU (target <= +10%%)\n\n"),
            100 * (ratio - 1), 100 * (ratio_cpu - 1)))

cat("| call                   | size             | sequential s (min / med) | 2 workers s (min / med) | ratio (med) | goal     | met | CPU s: seq / here + workers | CPU path ratio | same result |\n")
cat("|------------------------|------------------|--------------------------|-------------------------|-------------|----------|-----|-----------------------------|----------------|-------------|\n")
for (case in cases) {
  m <- measure(case)
  med <- function(side, what) stats::median(m$times[, side, what])
  lo <- function(side, what) min(m$times[, side, what])
  ratio <- med("multisession", "elapsed") / med("sequential", "elapsed")
  path_ratio <- med("multisession", "path") / med("sequential", "path")
  limit <- as.numeric(sub("^[<= ]+", "", case$goal))
  met <- if (grepl("<=", case$goal)) ratio <= limit else ratio < limit
  cat(sprintf("| %-22s | %-16s | %11.2f / %-10.2f | %10.2f / %-10.2f | %11.2f | %-8s | %-3s | %8.2f / %5.2f + %-8.2f | %14.2f | %-11s |\n",
              case$what, case$size, lo("sequential", "elapsed"), med("sequential", "elapsed"),
              lo("multisession", "elapsed"), med("multisession", "elapsed"), ratio,
              case$goal, if (met) "yes" else "no", med("sequential", "cpu"),
              med("multisession", "cpu"), med("multisession", "workers"), path_ratio,
              if (m$same) "identical" else "DIFFERENT"))
}
cat("\nratio = elapsed on 2 workers / elapsed sequential (medians of the rounds);",
    "0.625 is a speed-up of 1.6x. CPU path = CPU of this process + CPU of the",
    "busiest worker: the elapsed time on an idle machine, less time spent waiting.\n")
