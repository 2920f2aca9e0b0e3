# Errors of the future plan, told apart by cause. Whole jobs on a scheduler
# (a job cancelled mid-call, slurmd killed) are run by `make cluster-test`;
# here, the causes read from the errors that future and future.batchtools
# give, and the checks made before any job is submitted.

plan_error <- function(message, batchtools = FALSE) {
  e <- future::FutureError(message)
  if (batchtools) class(e) <- c("BatchtoolsFutureError", class(e))
  tryCatch(brenzel:::stop_for_future_error(e, "test replicates", restarted = TRUE),
           error = function(e) e)
}

test_that("each cause of a failed future gets its own class", {
  skip_if_not_installed("future")
  cases <- list(
    # message as future or future.batchtools words it, from a job?, class
    list("there is no package called \u2018brenzel\u2019", FALSE,
         "brenzel_error_package_missing"),
    list(paste("BatchtoolsFutureError for BatchtoolsSlurmFuture ('brenzel_x') captured",
               "by batchtools: 'Error loading registry dependencies: Error : Failed to",
               "load packages: brenzel'"), TRUE, "brenzel_error_package_missing"),
    list(paste("Failed to submit BatchtoolsSlurmFuture (brenzel_x). The reason was:",
               "Command 'sbatch' produced exit code 1. Output: 'sbatch: error: Batch",
               "job submission failed: Requested time limit is invalid'"), TRUE,
         "brenzel_error_job"),
    list(paste("BatchtoolsExpiration: Future ('brenzel_x') expired (registry path",
               "/r).. The last few lines of the logged output:\nslurmstepd-node1: error:",
               "*** JOB 9 ON node1 CANCELLED AT 2026-12-15T23:53:23 ***"), TRUE,
         "brenzel_error_job"),
    list(paste("BatchtoolsExpiration: Future ('brenzel_x') expired (registry path",
               "/r).. No logged output exist."), TRUE, "brenzel_error_job"),
    list(paste("BatchtoolsExpiration: Future ('brenzel_x') expired.\nslurmstepd: error:",
               "Detected 1 oom-kill event(s) in StepId=5.batch."), TRUE,
         "brenzel_worker_error"),
    list("error writing to connection", TRUE, "brenzel_error_registry"),
    list(paste("Failed to retrieve the result of MultisessionFuture (x) from the",
               "worker (PSOCK node #1 on 'localhost'). The reason reported was",
               "'error reading from connection'"), FALSE, "brenzel_worker_error")
  )
  for (case in cases) {
    e <- plan_error(case[[1]], case[[2]])
    expect_s3_class(e, case[[3]])
    expect_s3_class(e, "brenzel_error_parallel")
    expect_match(conditionMessage(e), "test replicates", fixed = TRUE)
  }
  # What the scheduler said decides the remedy.
  expect_match(conditionMessage(plan_error(cases[[4]][[1]], TRUE)),
               "a job was cancelled on the scheduler", fixed = TRUE)
  expect_match(conditionMessage(plan_error(cases[[3]][[1]], TRUE)),
               "sbatch: error: Batch job submission failed", fixed = TRUE)
  expect_match(conditionMessage(plan_error(cases[[5]][[1]], TRUE)),
               "the scheduler lost a job", fixed = TRUE)
})

test_that("an error in a replicate passes through unchanged", {
  e <- simpleError("replicate 3 failed")
  expect_identical(tryCatch(brenzel:::stop_for_plan_error(e, "test replicates"),
                            error = function(e) e), e)
})

test_that("the no-progress bound is an option of seconds, more than 0", {
  local_brenzel_options(brenzel.stall_seconds = NULL)
  expect_identical(brenzel:::stall_seconds(), 600)
  options(brenzel.stall_seconds = Inf)
  expect_identical(brenzel:::stall_seconds(), Inf)
  for (bad in list(0, -1, NA_real_, "600", c(1, 2))) {
    options(brenzel.stall_seconds = bad)
    expect_error(brenzel:::stall_seconds(),
                 "The option 'brenzel.stall_seconds' must be one number of seconds",
                 fixed = TRUE)
  }
})

test_that("USER unset and an unwritable registry folder stop a call before any job", {
  skip_if_not_installed("future.batchtools")
  skip_on_os("windows")
  future::plan(future.batchtools::batchtools_slurm,
               template = system.file("templates", "slurm.tmpl", package = "brenzel"))
  on.exit(future::plan(future::sequential), add = TRUE)
  local_brenzel_options(brenzel.chunks = 2L)
  user <- Sys.getenv("USER", unset = NA)
  Sys.unsetenv("USER")
  on.exit(if (is.na(user)) Sys.unsetenv("USER") else Sys.setenv(USER = user),
          add = TRUE)
  expect_error(brenzel:::run_replicates(4L, function(i) i, seed = FALSE),
               class = "brenzel_error_user_unset",
               regexp = "Sys.setenv(USER = Sys.info()[[\"user\"]])", fixed = TRUE)
  Sys.setenv(USER = "someone")
  folder <- file.path(tempfile(), "registries")
  writeLines("a file, not a folder", dirname(folder))
  on.exit(unlink(dirname(folder)), add = TRUE)
  options(future.cache.path = folder)
  expect_error(brenzel:::run_replicates(4L, function(i) i, seed = FALSE),
               class = "brenzel_error_registry",
               regexp = "the folder of the job registries")
  expect_null(brenzel:::registry_write_problem(tempdir()))
})
