# Run by tools/cluster-test.sh against its Slurm cluster: chiplot_test(),
# chimult_test() and chipairs(test = TRUE) under
# plan(future.batchtools::batchtools_slurm) with the package's template, each
# result identical() to the same call under plan(sequential) with the same
# seed; prints the jobs Slurm ran for each call (lines added to the job
# completion log) and the time of each call. Then faults, each of which must
# end its call with its own error class within a time limit and leave no
# job in squeue: a job cancelled mid-call (the runner cancels the other),
# USER unset, a registry folder that cannot be written, brenzel missing on
# the node, and slurmd killed (no job can start: the no-progress bound).
suppressPackageStartupMessages({
  library(brenzel)
  library(future)
})
jobcomp <- Sys.getenv("BRENZEL_SLURM_JOBCOMP")
jobs_dir <- Sys.getenv("BRENZEL_SLURM_JOBS_DIR")
template <- system.file("templates", "slurm.tmpl", package = "brenzel")
stopifnot(nzchar(jobcomp), nzchar(template))

set.seed(20261215)
x <- rnorm(300)
y <- x + rnorm(300)
blocks <- cbind(x, y, rnorm(300), rnorm(300))
pairs_data <- data.frame(x = x, y = y, z = rnorm(300))

calls <- list(
  "chiplot_test(x, y, B = 99)" = function() chiplot_test(x, y, B = 99),
  "chimult_test(X, D = c(2, 2), B = 99)" = function() chimult_test(blocks, D = c(2, 2), B = 99),
  "chipairs(3 columns, test = TRUE, B = 49)" = function() chipairs(pairs_data, test = TRUE, B = 49)
)

completed_jobs <- function() {
  if (file.exists(jobcomp)) length(readLines(jobcomp, warn = FALSE)) else 0L
}

run_all <- function(label) {
  lapply(names(calls), function(name) {
    jobs_before <- completed_jobs()
    set.seed(1)
    seconds <- system.time(value <- calls[[name]]())[["elapsed"]]
    # A job is logged when it ends; the futures' results are collected only
    # after that, so the log is complete here.
    list(name = name, value = value, seconds = seconds,
         jobs = completed_jobs() - jobs_before)
  })
}

plan(sequential)
on_sequential <- run_all("sequential")

# future.batchtools keeps its registries under .future/ of the working
# directory: the cluster's folder, which the job nodes (here: the one node)
# must see.
setwd(jobs_dir)
# Two workers: a job the runner cancelled must free its place, or the calls
# after it would wait for ever for a free worker.
plan(future.batchtools::batchtools_slurm, template = template, workers = 2,
     resources = list(walltime = 600, ncpus = 1))
# Calls this small (seconds) would run in the session: a job must carry a
# minute of work by default. Two futures per call make them go to Slurm.
options(brenzel.chunks = 2)
on_slurm <- run_all("slurm")

# Faults: each call must end with its own error class, within its bound, and
# leave no job of it in squeue.
# TRUE once squeue lists no job, or (`completing`) only jobs completing
# (CG): with slurmd gone, a cancelled job stays completing until Slurm
# declares the node down.
queue_empties <- function(completing = FALSE, seconds = 15) {
  for (k in seq_len(seconds * 2)) {
    states <- system2("squeue", c("-h", "-o", "%t"), stdout = TRUE, stderr = FALSE)
    if (!length(states) || (completing && all(states == "CG"))) return(TRUE)
    Sys.sleep(0.5)
  }
  FALSE
}
fault <- function(name, class, limit, code, completing = FALSE) {
  started <- Sys.time()
  e <- tryCatch({code(); NULL}, error = function(e) e)
  seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  emptied <- queue_empties(completing)
  ok <- inherits(e, class) && seconds <= limit && emptied
  cat(sprintf("%-42s %-30s %6.1f s (limit %d) queue %s: %s\n", name,
              if (is.null(e)) "no error" else class(e)[[1L]], seconds, limit,
              if (emptied) "empty" else "NOT EMPTY", if (ok) "ok" else "FAILED"))
  if (!is.null(e) && !ok) cat("  ", conditionMessage(e), "\n")
  ok
}
# Replicate 1 cancels its own job with scancel; replicate 3, in the other
# job, would run for two minutes unless the runner cancels it.
cancel_own_job <- function(i) {
  if (i == 1L) {
    system2("scancel", Sys.getenv("SLURM_JOB_ID"))
    Sys.sleep(60)
  }
  if (i == 3L) Sys.sleep(120)
  i
}
quick <- function(i) i / 2
faults <- c(
  "cancel a job mid-call" = fault("cancel a job mid-call", "brenzel_error_job", 90, function()
    brenzel:::run_replicates(4L, cancel_own_job, seed = FALSE, what = "test replicates")),
  "USER unset" = fault("USER unset", "brenzel_error_user_unset", 5, function() {
    user <- Sys.getenv("USER")
    Sys.unsetenv("USER")
    on.exit(Sys.setenv(USER = user))
    brenzel:::run_replicates(4L, quick, seed = FALSE)
  }),
  "registry not writable" = fault("registry not writable", "brenzel_error_registry", 5, function() {
    old <- options(future.cache.path = "/proc/brenzel-registries")
    on.exit(options(old))
    brenzel:::run_replicates(4L, quick, seed = FALSE)
  }),
  "brenzel missing on the nodes" = fault("brenzel missing on the nodes",
                                         "brenzel_error_package_missing", 90, function() {
    libs <- Sys.getenv("R_LIBS")
    Sys.setenv(R_LIBS = "/nonexistent")
    on.exit(Sys.setenv(R_LIBS = libs))
    brenzel:::run_replicates(4L, quick, seed = FALSE)
  }),
  # Last, since slurmd stays down: jobs are submitted but none can start.
  "slurmd killed" = fault("slurmd killed", "brenzel_error_no_progress", 60, function() {
    slurmd <- as.integer(Sys.getenv("BRENZEL_SLURMD_PID"))
    tools::pskill(slurmd)
    for (k in 1:50) if (!file.exists(sprintf("/proc/%d", slurmd))) break else Sys.sleep(0.2)
    old <- options(brenzel.stall_seconds = 20)
    on.exit(options(old))
    brenzel:::run_replicates(4L, quick, seed = FALSE)
  }, completing = TRUE))
options(brenzel.chunks = NULL)
plan(sequential)

failed <- sum(!faults)
cat(sprintf("%-42s %6s %10s %10s %s\n", "call", "jobs", "slurm s", "seq. s", "identical"))
for (i in seq_along(calls)) {
  same <- identical(on_slurm[[i]]$value, on_sequential[[i]]$value)
  if (!same) failed <- failed + 1L
  cat(sprintf("%-42s %6d %10.1f %10.2f %s\n", on_slurm[[i]]$name, on_slurm[[i]]$jobs,
              on_slurm[[i]]$seconds, on_sequential[[i]]$seconds, if (same) "yes" else "NO"))
}
for (i in seq_along(calls)) {
  if (!identical(on_slurm[[i]]$value, on_sequential[[i]]$value)) {
    cat(sprintf("%s differs:\n", on_slurm[[i]]$name))
    print(all.equal(unclass(on_sequential[[i]]$value), unclass(on_slurm[[i]]$value)))
  }
}
cat(sprintf("cluster: %d passed, %d failed\n", length(calls) + length(faults) - failed, failed))
quit(status = if (failed) 1L else 0L)
