# Run by tools/cluster-test.sh against its Slurm cluster: chiplot_test(),
# chimult_test() and chipairs(test = TRUE) under
# plan(future.batchtools::batchtools_slurm) with the package's template, each
# result identical() to the same call under plan(sequential) with the same
# seed; prints the jobs Slurm ran for each call (lines added to the job
# completion log) and the time of each call.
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
plan(future.batchtools::batchtools_slurm, template = template,
     resources = list(walltime = 600, ncpus = 1))
# Calls this small (seconds) would run in the session: a job must carry a
# minute of work by default. Two futures per call make them go to Slurm.
options(brenzel.chunks = 2)
on_slurm <- run_all("slurm")
options(brenzel.chunks = NULL)
plan(sequential)

failed <- 0L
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
cat(sprintf("cluster: %d passed, %d failed\n", length(calls) - failed, failed))
quit(status = if (failed) 1L else 0L)
