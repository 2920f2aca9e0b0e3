# What the runner does for futures that are jobs of a batch scheduler
# (future.batchtools), and how it tells apart the causes of errors that come
# from the plan rather than from a replicate. Each cause has its own error
# class, all of them under "brenzel_error_parallel":
#   brenzel_error_package_missing  the workers cannot load brenzel
#   brenzel_error_job              the scheduler refused a job, lost it, or it
#                                  was cancelled or ran out of time there
#   brenzel_error_registry         the job registry cannot be written
#   brenzel_error_user_unset       USER is unset, so jobs cannot be listed
#   brenzel_worker_error           a worker (or a job's R) was killed
#   brenzel_error_no_progress      nothing happened within the bound (see
#                                  collect_futures())

# TRUE when the current plan makes each future a job of a batch scheduler.
scheduler_plan <- function() {
  inherits(future::plan("next"), "batchtools")
}

is_scheduler_job <- function(f) inherits(f, "BatchtoolsFuture")

# Checks what a scheduler's jobs need of this session before any job is
# submitted, where a failure would otherwise read as a stopped worker
# after the first job: USER set (batchtools lists a user's jobs with
# `squeue --user=$USER` and the like; without it no job is ever seen
# running, and every job reads as lost) and a writable registry folder
# (future.batchtools writes each job's registry under
# getOption("future.cache.path", ".future")).
check_scheduler_setup <- function(what) {
  if (!nzchar(Sys.getenv("USER")) &&
      inherits(future::plan("next"), "batchtools_template")) {
    abort_brenzel(sprintf(paste(
      "The %s cannot run as jobs of the scheduler: the environment variable",
      "USER is unset, and batchtools finds its jobs by the user's name (as",
      "in squeue --user=$USER), so every job would read as lost. Set it",
      "before the call, e.g. Sys.setenv(USER = Sys.info()[[\"user\"]]), or",
      "in the environment R starts from."), what),
      class = c("brenzel_error_user_unset", "brenzel_error_parallel"))
  }
  folder <- getOption("future.cache.path", ".future")
  problem <- registry_write_problem(folder)
  if (!is.null(problem)) stop_for_registry(problem, what, folder)
  invisible()
}

# NULL when a file of a few kilobytes can be written into `folder` (made
# if missing) and removed, otherwise the error message.
registry_write_problem <- function(folder) {
  probe <- file.path(folder, sprintf(".brenzel-probe-%d", Sys.getpid()))
  on.exit(unlink(probe))
  tryCatch({
    if (!dir.exists(folder) && !dir.create(folder, recursive = TRUE)) {
      stop("cannot create the folder")
    }
    connection <- file(probe, "wb")
    on.exit(close(connection), add = TRUE, after = FALSE)
    writeBin(raw(16384L), connection)
    flush(connection)
    if (!isTRUE(file.size(probe) == 16384)) stop("the file was not written in full")
    NULL
  }, error = function(e) conditionMessage(e),
  warning = function(w) conditionMessage(w))
}

stop_for_registry <- function(problem, what, folder = NULL, parent = NULL) {
  where <- if (is.null(folder)) "" else
    sprintf(" (%s)", normalizePath(folder, mustWork = FALSE))
  abort_brenzel(sprintf(paste(
    "The %s cannot run as jobs of the scheduler: the folder of the job",
    "registries%s cannot be written (%s). Free space there, or make it",
    "writable, or point future.batchtools at another folder that the nodes",
    "also see, with setwd() or options(future.cache.path = )."),
    what, where, problem),
    class = c("brenzel_error_registry", "brenzel_error_parallel"),
    parent = parent)
}

# Cancels the jobs of `futures` still queued or running on the scheduler,
# through batchtools::killJobs() on each future's registry (scancel for
# Slurm), and marks each future as done, so that future.batchtools does not
# keep counting it among the running jobs of the session. Returns the
# number of jobs cancelled; warns of any it could not cancel.
cancel_jobs <- function(futures) {
  jobs <- Filter(is_scheduler_job, futures)
  if (!length(jobs) || !requireNamespace("batchtools", quietly = TRUE)) {
    return(0L)
  }
  old <- options(batchtools.verbose = FALSE, batchtools.progress = FALSE)
  on.exit(options(old))
  cancelled <- 0L
  failed <- character()
  for (f in jobs) {
    reg <- f$config$reg
    id <- f$config$jobid
    if (!inherits(reg, "Registry") || !is.data.frame(id)) next
    # killJobs() waits the scheduler's latency after each registry: seconds
    # per job of a call, for jobs that are abandoned anyway.
    reg$cluster.functions$scheduler.latency <- 0
    killed <- tryCatch(suppressWarnings(batchtools::killJobs(id, reg = reg)),
                       error = function(e) NULL)
    if (is.null(killed) || !all(killed$killed)) {
      failed <- c(failed, f$label)
    } else {
      cancelled <- cancelled + nrow(killed)
    }
    mark_cancelled(f)
  }
  if (length(failed)) {
    warn_brenzel(sprintf(paste(
      "brenzel could not cancel %d jobs of the scheduler (%s); they may",
      "still be queued or running: cancel them with the scheduler's own",
      "command (scancel --name=<job name> for Slurm)."),
      length(failed), paste(failed, collapse = ", ")),
      class = "brenzel_warning_cancel")
  }
  cancelled
}

# Gives a cancelled future an empty result, so that future::resolved() is
# TRUE and future.batchtools frees its place among the workers of the
# session (and removes its registry when the future is collected as
# garbage). Nothing reads the value: the call has ended.
mark_cancelled <- function(f) {
  if (is.null(f$result)) f$result <- future::FutureResult()
  invisible()
}

# Errors from the plan that are not FutureErrors: a missing package and,
# for a scheduler, a registry that cannot be written get their own class;
# anything else (an error in a replicate) goes on unchanged.
stop_for_plan_error <- function(e, what) {
  # The errors of the FutureError handler beside this one pass here too.
  if (inherits(e, "brenzel_error_parallel")) stop(e)
  text <- conditionMessage(e)
  if (missing_package(text)) stop_for_package(e, what)
  if (scheduler_plan() && registry_failure(text)) {
    stop_for_registry(first_line(text), what, parent = e)
  }
  stop(e)
}

# The error for a FutureError: what happened, by cause, and what to do.
stop_for_future_error <- function(e, what, restarted) {
  text <- conditionMessage(e)
  if (missing_package(text)) stop_for_package(e, what)
  if (inherits(e, "BatchtoolsFutureError") || is_scheduler_job(e$future)) {
    stop_for_job(e, what)
  }
  stop_for_worker(e, what, restarted)
}

missing_package <- function(text) {
  grepl("there is no package called .?brenzel", text) ||
    grepl("Failed to load packages:.*brenzel", text) ||
    grepl("package .?brenzel.? .*not (be )?(found|installed)", text)
}

# Failures to write a file or a connection: a full disk, a quota, a folder
# without write permission.
registry_failure <- function(text) {
  grepl(paste("No space left|Disk quota|error writing to connection",
              "Read-only file system|Permission denied|cannot open",
              "not writeable|not writable", sep = "|"), text,
        ignore.case = TRUE)
}

first_line <- function(text, width = 300L) {
  line <- c(strsplit(trimws(text), "\n", fixed = TRUE)[[1L]], "")[[1L]]
  if (nchar(line) > width) paste0(substr(line, 1L, width - 3L), "...") else line
}

stop_for_package <- function(e, what) {
  abort_brenzel(sprintf(paste(
    "The workers of the future plan cannot load brenzel, so the %s cannot",
    "run there (%s). Install brenzel %s, the version of this session, into",
    "a library the workers read: for a batch scheduler, a folder the nodes",
    "see, named in R_LIBS of the environment the jobs start from."),
    what, first_line(conditionMessage(e)), utils::packageVersion("brenzel")),
    class = c("brenzel_error_package_missing", "brenzel_error_parallel"),
    parent = e)
}

# The error for a job of a batch scheduler that failed. batchtools reports
# a job that is neither queued, running nor done as expired; the scheduler's
# words at the end of the job's log tell why.
stop_for_job <- function(e, what) {
  text <- conditionMessage(e)
  detail <- first_line(text)
  class <- c("brenzel_error_job", "brenzel_error_parallel")
  if (grepl("Failed to submit", text, fixed = TRUE)) {
    reason <- sprintf(paste(
      "the scheduler refused a job (%s). Check the template's resources",
      "(walltime, memory, partition, account) against what the cluster",
      "allows."), scheduler_words(text))
  } else if (grepl("CANCELLED", text, fixed = TRUE) &&
             grepl("TIME LIMIT", text, fixed = TRUE)) {
    reason <- paste(
      "a job ran out of its walltime and the scheduler ended it. Give the",
      "jobs more time (resources = list(walltime = ) in future::plan()), or",
      "more jobs per call (options(brenzel.chunks = )).")
  } else if (grepl("CANCELLED", text, fixed = TRUE)) {
    reason <- paste(
      "a job was cancelled on the scheduler (scancel, or by an",
      "administrator). Run the call again.")
  } else if (grepl("oom.kill|out of memory|OUT_OF_MEMORY|exceeded .*memory",
                   text, ignore.case = TRUE)) {
    return(stop_for_worker(e, what, restarted = FALSE, paste(
      "The scheduler killed the job for its memory: give the jobs more",
      "(resources = list(memory = ) in future::plan()).")))
  } else if (registry_failure(text)) {
    stop_for_registry(detail, what, parent = e)
  } else if (grepl("Listing of jobs failed", text, fixed = TRUE)) {
    reason <- sprintf(paste(
      "the scheduler could not be asked about the jobs (%s). Check that it",
      "answers (squeue, sinfo) and run the call again."),
      scheduler_words(text))
  } else if (grepl("expired|BatchtoolsExpiration|BatchtoolsDeleted", text)) {
    reason <- paste(
      "the scheduler lost a job: it is neither queued nor running and left",
      "no result (its node failed, or its R process was killed). The job's",
      "log, in the registry folder named below, may say more; run the call",
      "again.")
  } else {
    reason <- paste("a job failed outside the replicates. Its log, in the",
                    "registry folder named below, may say more.")
  }
  abort_brenzel(sprintf("The %s ended early: %s (%s)", what, reason, detail),
                class = class, parent = e)
}

# The scheduler's own words in a batchtools error: the output of the
# command that failed, or the error's first line.
scheduler_words <- function(text) {
  words <- regmatches(text, regexpr("(sbatch|squeue|qsub|bsub)[^\n]*", text))
  if (length(words)) first_line(words) else first_line(text)
}

# The error for a worker that stopped during a call: what happened, what
# future reported, and what to do.
stop_for_worker <- function(e, what, restarted, remedy = NULL) {
  if (is.null(remedy)) {
    remedy <- if (restarted) {
      paste("The plan's workers have been restarted, so the next call can",
            "run; should a worker stop again, the replicates may need more",
            "memory than a worker has: try fewer workers.")
    } else {
      paste("To start afresh, run future::plan(future::sequential) and then",
            "set the plan again, e.g. future::plan(future::multisession).")
    }
  }
  abort_brenzel(sprintf(
    "A worker of the future plan stopped while computing the %s (%s). %s",
    what, first_line(conditionMessage(e)), remedy),
    class = c("brenzel_worker_error", "brenzel_error_worker_killed",
              "brenzel_error_parallel"),
    parent = e)
}
