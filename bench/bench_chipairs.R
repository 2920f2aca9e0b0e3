# How evenly chipairs() spreads its work over two workers: the CPU time
# each worker process spends on a call, read from /proc before and after
# (Linux only), with the elapsed time against the sequential plan and a
# check that the p-values are the same on both plans. Run by
# `make bench-chipairs` (about 5 minutes).
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
if (!file.exists("/proc/self/stat")) stop("This benchmark reads /proc (Linux).")
ticks <- as.numeric(system("getconf CLK_TCK", intern = TRUE))

# User plus system CPU seconds of a process so far.
process_cpu <- function(pid) {
  fields <- strsplit(sub("^.*\\) ", "", readLines(sprintf("/proc/%d/stat", pid))),
                     " ")[[1L]]
  # After the command name: state is field 3, utime 14 and stime 15.
  sum(as.numeric(fields[c(12L, 13L)])) / ticks
}

# The process ids of the workers: as many futures as workers, each held
# long enough that no worker takes two.
worker_pids <- function(workers) {
  futures <- lapply(seq_len(workers), function(k)
    future::future({ Sys.sleep(2); Sys.getpid() }, seed = NULL))
  sort(unique(vapply(futures, future::value, 0L)))
}

planted <- function(n, d) {
  set.seed(1)
  x <- matrix(rnorm(n * d), n, d)
  x[, 2] <- 0.4 * x[, 1] + rnorm(n)
  x[, 4] <- x[, 3]^2 + 0.3 * rnorm(n)
  colnames(x) <- paste0("v", seq_len(d))
  as.data.frame(x)
}

measure <- function(label, call_of) {
  future::plan(future::sequential)
  set.seed(7)
  sequential <- system.time(expected <- call_of())[["elapsed"]]
  future::plan(future::multisession, workers = 2)
  pids <- worker_pids(2L)
  before <- vapply(pids, process_cpu, 0)
  set.seed(7)
  parallel <- system.time(got <- call_of())[["elapsed"]]
  used <- vapply(pids, process_cpu, 0) - before
  future::plan(future::sequential)
  # Below a hundredth of a second neither worker ran a replicate.
  balance <- if (max(used) < 0.01) "  none" else
    sprintf("%5.1f%%", 100 * abs(diff(used)) / max(used))
  cat(sprintf("%-40s %6.2f s %6.2f s   %6.2f s %6.2f s   %s   %s\n",
              label, sequential, parallel, used[1L], used[2L], balance,
              if (identical(expected$summary, got$summary)) "yes" else "NO"))
}

cat("Worker balance of chipairs() on plan(multisession, workers = 2)\n")
cat(sprintf("%-40s %8s %8s   %8s %8s   %6s   %s\n", "call", "1 worker",
            "2 workers", "CPU w1", "CPU w2", "diff", "same summary"))
big <- planted(5000L, 12L)
bigger <- planted(20000L, 12L)
small <- planted(200L, 4L)
measure("12 variables, n = 5000", function() chipairs(big))
measure("12 variables, n = 20000", function() chipairs(bigger))
measure("12 variables, n = 5000, test, B = 19",
        function() chipairs(big, test = TRUE, B = 19))
measure("4 variables, n = 200, test, B = 999",
        function() chipairs(small, test = TRUE, B = 999))
cat("\ndiff: |CPU w1 - CPU w2| / the larger; CPU includes each worker's own",
    "overhead. The runner first times replicates in the calling process and",
    "keeps a call whose rest is too small to repay two futures, so a short",
    "call leaves the workers idle.\n(The machine is shared with other jobs;",
    "times include their load.)\n")
