#' Replicates in parallel: plans, chunks, seeds and progress
#'
#' @description
#' Permutation tests ([chiplot_test()], [chimult_test()]), simulated bands
#' ([chiplot_band()]), the pairs of [chipairs()] and the envelope of
#' [kplot()] repeat one computation many times. All of them run their
#' replicates through one runner, which uses the parallel plan set with
#' `future::plan()` (package \pkg{future}) where that pays, reports
#' progress through \pkg{progressr}, and gives the same result for the same
#' seed whatever the plan.
#'
#' @section The same seed, the same result:
#' Each replicate draws its random numbers from a stream of its own
#' (L'Ecuyer-CMRG, as in \pkg{parallel}), derived from the seed of the
#' session before any replicate runs: replicates come in blocks of 25, each
#' block has a stream, and each replicate a substream of it. A replicate's
#' stream depends on its number alone, not on the worker or the chunk it
#' runs in, so `set.seed(1)` followed by a call gives identical results
#' under `plan(sequential)`, `plan(multisession)`, a batch scheduler, any
#' number of workers and any option below. The session's own generator
#' keeps its kind and moves on by two draws; a session that has drawn
#' nothing yet (no `.Random.seed`) gets a fresh seed of its own kind, as
#' from any first draw, never one of L'Ecuyer-CMRG.
#'
#' @section When futures are used:
#' A future costs a fixed start-up: tens of milliseconds under
#' `plan(multisession)`, seconds as a job of a batch scheduler. A call
#' therefore first runs its replicates in the R session itself, for about
#' a tenth of a second, and times them. It then spreads the remaining
#' replicates over at most `future::nbrOfWorkers()` futures, each carrying
#' at least the work that repays its start-up (see
#' `brenzel.chunk_seconds` below); when the rest is too small for two such
#' futures, the call finishes in the session. Small calls thus never wait
#' for workers, and large ones make one future per worker, not one per
#' replicate: `chiplot_test(B = 9999)` at n = 20,000 (about 14 minutes of
#' work) runs as 2 futures on 2 workers, and as 13 jobs of about a minute
#' under a batch scheduler with 100 workers.
#'
#' Under `plan(sequential)` everything runs in the session. A call made
#' inside a future (a nested plan) runs in that future's process, and so
#' does a call made in a forked child of the session
#' (`parallel::mclapply()`, `parallel::mcparallel()`): a child inherits the
#' connections to its parent's workers, and futures sent through them would
#' break the parent's plan. The child is one worker already; the parent's
#' plan and workers are left as they were.
#'
#' @section Options:
#' \describe{
#'   \item{`brenzel.chunks`}{A whole number k: every call runs its
#'     replicates as k futures (fewer when there are fewer replicates),
#'     without the timing in the session. For a batch scheduler where each
#'     future is a job, this fixes the number of jobs per call. `NULL`
#'     (the default) lets the runner choose.}
#'   \item{`brenzel.chunk_seconds`}{The least work, in seconds, that a
#'     future must carry. The default is about five times the start-up of
#'     a future under the current plan: 1 s for `multisession` and
#'     `cluster`, 0.25 s for `multicore`, 2 s for `future.callr::callr`,
#'     60 s for `future.batchtools` plans, 5 s for any other. Set it lower
#'     on a cluster whose jobs start quickly, higher where they queue.}
#'   \item{`brenzel.stall_seconds`}{The longest a call waits while none of
#'     its futures has started, ended or changed state: 600 (10 minutes)
#'     by default; `Inf` waits for ever. Only jobs of a batch scheduler can
#'     be in that state (queued, held, or sent to a node that does not
#'     start them); a future of any other plan runs from its start, and a
#'     job counts as started once its R process has begun. The call then
#'     ends with an error of class `brenzel_error_no_progress`, and its
#'     jobs are cancelled. Where jobs queue for long, set it higher.}
#' }
#'
#' @section Batch schedulers (Slurm):
#' With \pkg{future.batchtools} each future is a job. The package ships a
#' Slurm template, `system.file("templates", "slurm.tmpl", package =
#' "brenzel")`, whose `resources` are optional: `walltime` (seconds per
#' job), `memory` (megabytes per CPU), `ncpus` (1: a job runs one R
#' process), `partition`, `account` and `modules`. `workers` caps the jobs
#' of one call. A job runs one chunk of replicates one after another, so
#' it needs the memory of one replicate (a few times 8n bytes for a
#' chi-plot of n points, plus the data) and a walltime of its share of the
#' work: a call's work divided by its number of jobs, with a margin.
#' \preformatted{
#' future::plan(future.batchtools::batchtools_slurm,
#'   template = system.file("templates", "slurm.tmpl", package = "brenzel"),
#'   workers = 20,
#'   resources = list(walltime = 3600, memory = 2048, ncpus = 1))
#' set.seed(1)
#' chiplot_test(x, y, B = 9999)   # at most 20 jobs of at least a minute
#' options(brenzel.chunks = 4)    # or exactly 4 jobs per call
#' }
#' Calls whose whole work is below a minute or two run in the session,
#' which is faster than waiting for a job; set `brenzel.chunks` to send
#' them to the cluster anyway.
#'
#' @section Progress and the time a call takes:
#' Progress is reported through \pkg{progressr}: wrap a call in
#' `progressr::with_progress()`, or call `progressr::handlers(global =
#' TRUE)` once, to see it. When a call is expected to take more than about
#' 10 seconds, an interactive session gets a message with the estimate at
#' its start ("brenzel: 9,999 chiplot_test permutations, about 3 min on 2
#' workers."), and the progress message carries it.
#'
#' @section How many replicates:
#' `B` is at most 1,000,000 (`1e6`): the Monte Carlo standard error of a
#' p-value is then below 0.0005 at any p, and a larger `B` is almost always
#' a typo. Memory grows by 8 bytes a replicate where a replicate is one
#' number (the statistic of [chiplot_test()], the largest |chi| of a
#' simultaneous band), and by the size of its result otherwise (the n
#' sorted values of a [chimult_test()] permutation, kept for its envelope).
#'
#' @section Interrupts and workers that stop:
#' Should a call end before its futures are done (an interrupt with
#' Ctrl-C or Esc, or an error in a replicate), the runner stops the worker
#' processes still computing, when they run on this machine, and restarts
#' the workers of a `multisession` or `multicore` plan, with a message.
#' Should a worker have stopped (killed, or out of memory), the call starts
#' new workers and runs when the worker was lost before it started, and
#' gives an error saying so when it was lost during the call; in both
#' cases the next call runs on new workers. Workers of other plans (a
#' cluster made by hand, a scheduler's jobs) are not restarted: if calls keep
#' failing there, reset the plan with
#' \preformatted{
#' future::plan(future::sequential)
#' future::plan(future::multisession)   # or the plan you had
#' }
#' Jobs of a batch scheduler (\pkg{future.batchtools}) still queued or
#' running when a call ends early (an interrupt, an error in a replicate,
#' a job that failed, or the bound of `brenzel.stall_seconds`) are
#' cancelled through `batchtools::killJobs()` on each job's registry,
#' which runs the scheduler's own command (`scancel` for Slurm), with a
#' message giving their number ("the 2 jobs still queued or running were
#' cancelled"). A job that cannot be cancelled (the scheduler does not
#' answer) gives a warning naming it. The registry folder of a job that
#' failed stays under `.future/`, with its log.
#'
#' @section Errors from the plan:
#' An error in a replicate ends the call with that error, unchanged.
#' Errors of the plan itself have a class for each cause, all inheriting
#' from `brenzel_error_parallel`, and a message that says what to do:
#' \describe{
#'   \item{`brenzel_error_package_missing`}{The workers cannot load
#'     brenzel: install the same version into a library they read.}
#'   \item{`brenzel_error_job`}{The scheduler refused a job (its resources
#'     exceed what the cluster allows), or a job was cancelled there, ran
#'     out of its walltime, or was lost (neither queued, running nor done,
#'     and without a result).}
#'   \item{`brenzel_error_registry`}{The folder of the job registries
#'     (`.future/` in the working directory, or
#'     `getOption("future.cache.path")`) cannot be written: full,
#'     read-only or without permission. Checked before any job is
#'     submitted.}
#'   \item{`brenzel_error_user_unset`}{The environment variable `USER`,
#'     by which batchtools finds the user's jobs on the scheduler, is
#'     unset. Checked before any job is submitted.}
#'   \item{`brenzel_worker_error` (also `brenzel_error_worker_killed`)}{A
#'     worker process, or the R of a job, was killed: out of memory, or by
#'     a signal.}
#'   \item{`brenzel_error_no_progress`}{No job started, ended or changed
#'     state within `brenzel.stall_seconds`.}
#' }
#'
#' @name brenzel-parallel
#' @aliases brenzel.chunks brenzel.chunk_seconds brenzel.stall_seconds
#' @seealso [chiplot_test()], [chimult_test()], [chiplot_band()],
#'   [chipairs()], [kplot()]; `future::plan()`,
#'   `progressr::with_progress()`.
#' @references
#' L'Ecuyer, P., Simard, R., Chen, E. J. and Kelton, W. D. (2002). An
#' object-oriented random-number package with many long streams and
#' substreams. *Operations Research*, **50**, 1073\enc{–}{--}1075.
#' \doi{10.1287/opre.50.6.1073.358}
#'
#' Bengtsson, H. (2021). A unifying framework for parallel and distributed
#' processing in R using futures. *The R Journal*, **13**(2), 208\enc{–}{--}227.
#' \doi{10.32614/RJ-2021-048}
NULL
