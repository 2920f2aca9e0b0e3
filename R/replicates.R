# The one place where replicates run: permutation tests, simulated bands and
# the pairs of a chi-plot matrix all go through run_replicates(), so seeding,
# chunking, progress and parallel plans are written once.
#
# Every replicate gets its own L'Ecuyer-CMRG stream, drawn from the caller's
# .Random.seed before anything runs. The stream belongs to the replicate,
# not to the chunk or the worker it lands on, so the same set.seed() gives
# the same results under any future::plan(), any chunking, and whether a
# replicate runs in the calling process or in a future.
#
# Futures are used only where they pay. A future costs a fixed start-up
# (tens of milliseconds under multisession, tens of seconds as a job of a
# batch scheduler), so a call first runs its replicates here, timing them,
# for about a tenth of a second; it then spreads the rest over at most
# nbrOfWorkers() futures, each carrying enough work to repay its start-up,
# or finishes here when the rest is too small for two such futures. The
# user's controls, documented in ?brenzel-parallel, are the options
# brenzel.chunks (a fixed number of futures) and brenzel.chunk_seconds
# (the least work a future carries).

# Replicates per stream block (see block_streams()). Changing it changes
# which stream a replicate draws from, and so every result for a seed.
block_size <- 25L

# How long the calling process runs replicates before deciding how to
# spread the rest: long enough for a steady time per replicate, short
# enough that the work it keeps from the workers is negligible.
probe_seconds <- 0.1

# A call expected to take longer than this announces its estimate.
announce_seconds <- 10

# Runs `replicate(i)` for i = 1, ..., n_replicates and returns the results
# in that order: a double vector when every replicate returned one number
# (stored as such chunk by chunk, so memory per replicate stays at 8 bytes),
# otherwise a list. `seed = FALSE` is for replicates that draw no random
# numbers (the pairs of a matrix), which then need no streams.
#
# `replicate` must carry everything it uses in its own environment: build it
# in a small function of the package that takes the data as arguments (see
# chiplot_permutation()). Its environment travels with it to the workers, so
# no search for globals is needed.
#
# `work` is an estimate of one replicate's cost in pairs of observations
# compared (n^2 for a chi-plot of n points). The runner times replicates
# instead, since the cost of a pair varies fourfold with n and a replicate
# also costs R code around the count; `work` only lets a call whose whole
# work is below `trivial_work` pairs skip the timing.
run_replicates <- function(n_replicates, replicate, seed = TRUE,
                           what = "replicates", work = NA_real_) {
  if (n_replicates < 1L) return(list())
  # An unevaluated argument would travel as a promise, with the whole
  # environment of the caller, and be evaluated again on each worker.
  force(replicate)
  n_replicates <- as.integer(n_replicates)
  outermost <- runner_state$depth == 0L
  runner_state$depth <- runner_state$depth + 1L
  on.exit(runner_state$depth <- runner_state$depth - 1L)
  streams <- if (isFALSE(seed)) NULL else
    block_streams((n_replicates - 1L) %/% block_size + 1L)
  # A call made by a replicate reports through its caller's progress.
  progress <- progressr::progressor(
    steps = n_replicates, message = sprintf("brenzel: %s", what),
    enable = outermost && getOption("progressr.enable", TRUE))
  job <- list(replicate = replicate, streams = streams, first_block = 1L,
              progress = progress)
  workers <- usable_workers()

  chunks <- getOption("brenzel.chunks")
  if (workers > 1L && !is.null(chunks)) {
    ranges <- split_range(1L, n_replicates,
                          min(chunk_option(chunks), n_replicates))
    return(combine_chunks(run_in_futures(ranges, job, what)))
  }
  if (is.finite(work) && work * n_replicates < trivial_work) {
    return(combine_chunks(list(run_chunk(1L, n_replicates, job))))
  }

  # The probe: replicates run here for about probe_seconds, timed. The
  # work is measured in CPU seconds of this process, which other jobs on
  # the machine do not inflate (they slow a future's start-up as much as
  # the replicates, so the balance is that of an idle machine); the
  # estimate for the user is in elapsed time.
  started <- proc.time()
  first <- run_chunk(1L, n_replicates, job, seconds = probe_seconds)
  done <- length(first)
  if (done == n_replicates) return(combine_chunks(list(first)))
  used <- proc.time() - started
  remaining <- n_replicates - done
  futures <- if (workers > 1L) {
    cpu <- used[["user.self"]] + used[["sys.self"]]
    future_count(remaining * cpu / done, remaining, workers, chunk_seconds())
  } else {
    0L
  }
  if (outermost) {
    elapsed <- used[["elapsed"]]
    announce_estimate(elapsed + remaining * elapsed / done / max(futures, 1L),
                      n_replicates, what, futures, progress)
  }
  rest <- if (futures >= 2L) {
    run_in_futures(split_range(done + 1L, n_replicates, futures), job, what)
  } else {
    list(run_chunk(done + 1L, n_replicates, job))
  }
  combine_chunks(c(list(first), rest))
}

# Below this many pairs compared in all (a few milliseconds of counting), a
# call runs here without being timed.
trivial_work <- 1e7

# How many replicate runners are active in this process: a call made from
# inside a replicate neither reports progress of its own nor announces an
# estimate.
runner_state <- new.env(parent = emptyenv())
runner_state$depth <- 0L

# The number of futures that can run at once under the current plan; 1
# without the future package, inside a future (whose plan is sequential),
# and in a forked child (parallel::mclapply(), parallel::mcparallel()). A
# forked child inherits its parent's plan together with the connections to
# the parent's workers: futures sent through them would interleave with the
# parent's own on the same sockets, leaving workers "out of sync" and the
# parent's plan broken, or both sides waiting for ever. A child is one
# worker already, so its replicates run in it.
usable_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(1L)
  # parallelly comes with future (which imports it), so it is always
  # there when future is; asked for by name, it stays out of Imports.
  if (requireNamespace("parallelly", quietly = TRUE) &&
      parallelly::isForkedChild()) {
    return(1L)
  }
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- .Machine$integer.max
  as.integer(workers)
}

# The number of futures for `seconds` of work in `replicates` replicates:
# as many as there are workers, replicates, and portions of
# `seconds_each`; fewer than 2 means the work stays in the calling process,
# since one future is never faster than the calling process itself.
future_count <- function(seconds, replicates, workers, seconds_each) {
  count <- min(workers, replicates, floor(seconds / seconds_each))
  if (count < 2L) 0L else as.integer(count)
}

# The least work (in seconds) worth a future under the current plan: about
# five times its start-up, so that starting the futures costs at most a
# fifth of what they save. The option brenzel.chunk_seconds sets it.
chunk_seconds <- function() {
  chosen <- getOption("brenzel.chunk_seconds")
  if (!is.null(chosen)) {
    if (!is.numeric(chosen) || length(chosen) != 1L || is.na(chosen) ||
        chosen < 0) {
      abort_brenzel(paste("The option 'brenzel.chunk_seconds' must be one",
                          "number of seconds, 0 or more, such as 0.5."))
    }
    return(chosen)
  }
  start_up_seconds(future::plan("next")) * 5
}

# The start-up cost of one future, by the kind of plan, as measured on a
# 2-core Linux machine shared with other jobs: multisession 0.1 to 0.15 s a
# future (sending it, relaying its progress, collecting its result), a
# callr future about 0.4 s (a new R session), a Slurm job via
# future.batchtools 5 to 20 s (infra's one-node test cluster: 17.8 s for a
# call of 4 jobs); multicore forks and costs less. Generous values: a call
# kept in the calling process loses at most what the futures would have
# saved, a call spread too thinly loses more.
start_up_seconds <- function(strategy) {
  if (inherits(strategy, "batchtools")) return(12)
  if (inherits(strategy, "callr")) return(0.4)
  if (inherits(strategy, "multicore")) return(0.05)
  if (inherits(strategy, c("multisession", "cluster"))) return(0.2)
  1
}

# The option brenzel.chunks: a whole number of futures, 1 or more.
chunk_option <- function(chunks) {
  if (!is_whole_number(chunks) || chunks < 1) {
    abort_brenzel(paste("The option 'brenzel.chunks' must be one whole",
                        "number of futures, 1 or more, such as 4, or NULL to",
                        "let brenzel choose."))
  }
  as.integer(min(chunks, .Machine$integer.max))
}

# The L'Ecuyer-CMRG streams of `n_blocks` blocks of replicates, made as
# future.apply makes the streams of its elements with future.seed = TRUE
# (the runner was built on it, and the same seed must keep giving the same
# results): the first stream comes from the caller's generator (converted
# to L'Ecuyer-CMRG if it is another kind), each next one is
# parallel::nextRNGStream() of the one before (2^127 draws apart), and a
# block starts at the first substream of its stream. The caller's
# generator keeps its kind and moves on by two draws, as it did under
# future_lapply(), so that what a script draws after a call stays the same.
#
# Replicate j of a block draws from the j-th substream of the block's
# stream (parallel::nextRNGSubStream(), 2^76 draws apart), so a block needs
# one stream, not one per replicate, and a replicate's stream depends on
# its number alone.
block_streams <- function(n_blocks) {
  stream <- lecuyer_seed()
  sample.int(1L, 1L)
  sample.int(1L, 1L)
  streams <- vector("list", n_blocks)
  for (b in seq_len(n_blocks)) {
    streams[[b]] <- parallel::nextRNGSubStream(stream)
    stream <- parallel::nextRNGStream(stream)
  }
  streams
}

# The caller's .Random.seed as a L'Ecuyer-CMRG seed: itself if it is one,
# otherwise the seed RNGkind("L'Ecuyer-CMRG") derives from it, after which
# the caller's generator (kind and seed, or the absence of a seed) is put
# back.
lecuyer_seed <- function() {
  saved <- saved_seed()
  if (is.numeric(saved) && length(saved) == 7L && saved[[1L]] %% 10000L == 407L) {
    return(saved)
  }
  on.exit(restore_seed(saved))
  RNGkind("L'Ecuyer-CMRG")
  get0(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# The session's generator: its .Random.seed, or, when it has none (nothing
# drawn yet), NULL with the kind R will seed on the first draw. The kind
# must be kept beside a missing seed: R holds it apart from .Random.seed,
# so removing a seed of another kind would leave the session drawing from
# that kind.
saved_seed <- function() {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (is.null(seed)) structure(list(), kind = RNGkind()) else seed
}

# Puts back what saved_seed() returned.
restore_seed <- function(seed) {
  kind <- attr(seed, "kind", exact = TRUE)
  if (is.null(kind)) {
    assign(".Random.seed", seed, envir = globalenv())
    return(invisible())
  }
  if (!identical(RNGkind(), kind)) {
    # sample.kind = "Rounding" warns each time it is set; the session set
    # it, and heard the warning, before.
    suppressWarnings(RNGkind(kind[[1L]], kind[[2L]], kind[[3L]]))
  }
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
  invisible()
}

# Runs replicates first, first + 1, ... in this process, each from its own
# substream, and returns their values: a double vector filled in place while
# every value is one number, a list from the first value that is not. With
# `seconds`, it stops after the first replicate that ends that long after
# the start (the probe of run_replicates()). The caller's generator state is
# put back afterwards, so a future sees its seed untouched.
run_chunk <- function(first, last, job, seconds = Inf) {
  runner_state$depth <- runner_state$depth + 1L
  on.exit(runner_state$depth <- runner_state$depth - 1L)
  replicate <- job$replicate
  streams <- job$streams
  seeded <- !is.null(streams)
  if (seeded) {
    saved <- saved_seed()
    on.exit(restore_seed(saved), add = TRUE)
  }
  # Looked up once: a replicate of a small chi-plot costs a few
  # microseconds, and each lookup or call of a closure here about one.
  global <- globalenv()
  next_substream <- parallel::nextRNGSubStream
  values <- numeric(last - first + 1L)
  numbers <- TRUE
  started <- last_report <- last_look <- proc.time()[["elapsed"]]
  reported <- looked <- first - 1L
  # The clock is read every `stride` replicates, the stride doubling while
  # reads come less than a millisecond apart: a read costs more than the
  # fastest replicates, and the slow ones are read one by one.
  stride <- 1L
  i <- first
  repeat {
    if (seeded) {
      if (i == first || (i - 1L) %% block_size == 0L) {
        stream <- replicate_stream(i, streams, job$first_block)
      }
      global[[".Random.seed"]] <- stream
    }
    value <- replicate(i)
    if (seeded) stream <- next_substream(stream)
    # A single double without attributes, which a double vector holds
    # without losing anything (written out: a call costs more).
    if (numbers && !(is.double(value) && length(value) == 1L &&
                     is.null(attributes(value)))) {
      values <- as.list(values)
      numbers <- FALSE
    }
    if (numbers) {
      values[[i - first + 1L]] <- value
    } else {
      values[i - first + 1L] <- list(value)
    }
    if (i == last) break
    if (i - looked >= stride) {
      now <- proc.time()[["elapsed"]]
      if (now - last_look < 0.001) stride <- min(2L * stride, 1024L)
      looked <- i
      last_look <- now
      # Progress about four times a second, not per replicate: a report
      # costs more than a fast replicate.
      if (now - last_report >= 0.25) {
        job$progress(amount = i - reported)
        reported <- i
        last_report <- now
      }
      if (now - started >= seconds) break
    }
    i <- i + 1L
  }
  if (i > reported) job$progress(amount = i - reported)
  if (i < last) values <- values[seq_len(i - first + 1L)]
  values
}

# The stream of replicate i: the substream of its block's stream at its
# place in the block. `streams` starts with the stream of block
# `first_block`.
replicate_stream <- function(i, streams, first_block) {
  stream <- streams[[(i - 1L) %/% block_size + 2L - first_block]]
  for (k in seq_len((i - 1L) %% block_size)) {
    stream <- parallel::nextRNGSubStream(stream)
  }
  stream
}

# The chunks' values in order: one double vector when every chunk is one,
# otherwise one list.
combine_chunks <- function(chunks) {
  if (all(vapply(chunks, is.double, NA))) {
    return(unlist(chunks, use.names = FALSE))
  }
  unlist(lapply(chunks, as.list), recursive = FALSE, use.names = FALSE)
}

# first, ..., last cut into `count` consecutive ranges of nearly equal
# length, as a list of c(first, last).
split_range <- function(first, last, count) {
  ends <- first - 1L + as.integer(round(seq_len(count) * (last - first + 1) / count))
  starts <- c(first, ends[-count] + 1L)
  lapply(seq_len(count), function(k) c(starts[k], ends[k]))
}

# The part of a job that a range of replicates needs: the streams of its
# blocks only, so that a future carries a few of them, not all.
job_for_range <- function(job, range) {
  if (is.null(job$streams)) return(job)
  blocks <- ((range[[1L]] - 1L) %/% block_size + 1L):((range[[2L]] - 1L) %/% block_size + 1L)
  job$streams <- job$streams[blocks]
  job$first_block <- blocks[[1L]]
  job
}

# Runs each range of replicates as one future and returns their values in
# order. When a future cannot start because a worker has stopped (killed,
# or lost since the last call), the plan's workers are restarted and the
# futures start again, once. Should the call end before every future is
# done (an error in a replicate, a worker that stops, a job the scheduler
# lost, no progress within the bound, an interrupt), the jobs of a batch
# scheduler still queued or running are cancelled, and the workers still
# computing are stopped and the plan's workers restarted: otherwise they
# would go on computing abandoned replicates, and the next call would wait
# for them. Errors that come from the plan rather than from a replicate
# are told apart by their cause (see stop_for_future_error()).
run_in_futures <- function(ranges, job, what) {
  # Some backends draw from the session's seed to set up their futures
  # (future.batchtools seeds each job registry from it). The replicates
  # have their streams already, so those draws must not move the seed
  # that the caller's next random numbers come from.
  caller_seed <- saved_seed()
  on.exit(restore_seed(caller_seed), add = TRUE)
  on_scheduler <- scheduler_plan()
  if (on_scheduler) check_scheduler_setup(what)
  futures <- list()
  finished <- FALSE
  on.exit(if (!finished) abandon_futures(futures, what), add = TRUE)
  futures <- tryCatch(
    start_futures(ranges, job, what),
    FutureError = function(e) {
      if (on_scheduler || !restart_workers(list(e$future))) {
        stop_for_future_error(e, what, restarted = FALSE)
      }
      inform_brenzel(paste("brenzel: a worker of the future plan had",
                           "stopped; the plan's workers were restarted."),
                     class = "brenzel_message_restart")
      start_futures(ranges, job, what)
    },
    error = function(e) stop_for_plan_error(e, what))
  values <- tryCatch(
    collect_futures(futures, what),
    FutureError = function(e) {
      finished <<- TRUE
      restarted <- abandon_futures(futures, what, restart = TRUE, quiet = TRUE)
      stop_for_future_error(e, what, restarted)
    },
    error = function(e) stop_for_plan_error(e, what))
  finished <- TRUE
  values
}

# The values of the futures, in order, each collected as soon as it is
# done, so that an error in one ends the call at once. Futures are checked
# ever less often, down to every 0.05 s: future::value() of unfinished
# futures checks on them every few milliseconds, which cost the calling
# process 4 to 5% of a core that the workers could use, while a longer
# pause is time the call waits after its last future is done. Checking
# also relays their progress. A job of a batch scheduler is checked every
# 2 s at most often, since each check asks the scheduler (squeue).
#
# A call ends with an error when, for the bound of stall_seconds(), none
# of its futures has ended, none has run, and none has changed state: jobs
# that a scheduler keeps queued (a node down, a cluster full, a job held)
# would otherwise keep the call waiting without a word.
collect_futures <- function(futures, what) {
  values <- vector("list", length(futures))
  pending <- seq_along(futures)
  pause <- 0.005
  longest_pause <- if (any(vapply(futures, is_scheduler_job, NA))) 2 else 0.05
  bound <- stall_seconds()
  last_sign <- proc.time()[["elapsed"]]
  states <- NULL
  while (length(pending)) {
    done <- pending[vapply(futures[pending], future::resolved, NA)]
    for (k in done) values[k] <- list(future::value(futures[[k]]))
    pending <- setdiff(pending, done)
    if (!length(pending)) break
    # Reading a job's state reads its registry: only with a bound to keep.
    if (is.finite(bound)) {
      now <- proc.time()[["elapsed"]]
      seen <- states
      states <- vapply(futures[pending], future_state, "")
      if (length(done) || any(states == "running") || !identical(states, seen)) {
        last_sign <- now
      } else if (now - last_sign > bound) {
        stop_for_stall(states, now - last_sign, what)
      }
    }
    Sys.sleep(pause)
    pause <- min(1.5 * pause, longest_pause)
  }
  values
}

# The longest a call waits while none of its futures runs, ends or changes
# state: the option brenzel.stall_seconds, 600 (10 minutes) by default.
stall_seconds <- function() {
  chosen <- getOption("brenzel.stall_seconds", 600)
  if (!is.numeric(chosen) || length(chosen) != 1L || is.na(chosen) ||
      chosen <= 0) {
    abort_brenzel(paste("The option 'brenzel.stall_seconds' must be one",
                        "number of seconds, more than 0, such as 600, or Inf",
                        "to wait for ever."))
  }
  chosen
}

# What a pending future is doing: "running" for any future but a job of a
# batch scheduler, which is "running" once its R process has started (by
# the job's own record in its registry) and otherwise "queued",
# "submitted", or "not started" while the scheduler lists it as running: a
# scheduler whose node daemon is gone lists the jobs it sent there as
# running until it declares the node down, minutes later. A job whose state
# cannot be read counts as running, so that the bound never ends a call on
# a guess.
future_state <- function(f) {
  if (!is_scheduler_job(f)) return("running")
  started <- tryCatch(
    !is.na(batchtools::getJobStatus(f$config$jobid, reg = f$config$reg)$started[[1L]]),
    error = function(e) NA)
  status <- tryCatch(f[[".status"]], error = function(e) NULL)
  if (!isFALSE(started) || !is.character(status)) return("running")
  if ("running" %in% status) return("not started")
  for (state in c("queued", "submitted", "defined")) {
    if (state %in% status) return(state)
  }
  "running"
}

# The error for a call whose jobs made no progress within the bound.
stop_for_stall <- function(states, seconds, what) {
  counts <- table(states)
  abort_brenzel(sprintf(paste(
    "The %s made no progress for %s: none of their %d jobs still to do has",
    "started, ended or changed state (%s). The scheduler may be holding them",
    "(a node down, a full cluster, a job held: see squeue and sinfo). The",
    "call ends here and its jobs are cancelled. To wait longer, set",
    "options(brenzel.stall_seconds = ) to more seconds, or Inf."),
    what, format_duration(seconds), length(states),
    paste(counts, names(counts), collapse = ", ")),
    class = c("brenzel_error_no_progress", "brenzel_error_parallel"))
}

# Starts one future per range. Should one fail to start, the workers of
# those already started are stopped, and their jobs cancelled, before the
# error goes on.
start_futures <- function(ranges, job, what) {
  futures <- list()
  on.exit(if (length(futures) < length(ranges)) {
    cancel_jobs(futures)
    for (f in futures) stop_worker_of(f)
  })
  for (range in ranges) {
    futures[[length(futures) + 1L]] <- future::future(
      quote(run_chunk(range[[1L]], range[[2L]], job)),
      substitute = FALSE,
      globals = list(run_chunk = run_chunk, range = range,
                     job = job_for_range(job, range)),
      packages = "brenzel",
      seed = FALSE,
      # Schedulers take the label as a job name, which must hold no space.
      label = sprintf("brenzel_%s_%d-%d", gsub("[^A-Za-z0-9]+", "_", what),
                      range[[1L]], range[[2L]]))
  }
  futures
}

# After a call ended early: cancels the jobs of a batch scheduler still
# queued or running, stops the local processes of the futures still
# computing and restarts the plan's workers (with `restart`, also when
# none is computing), when future owns them (multisession, multicore).
# Says what it did unless `quiet`. Returns TRUE when the workers were
# restarted.
abandon_futures <- function(futures, what, restart = FALSE, quiet = FALSE) {
  busy <- Filter(function(f) !isTRUE(tryCatch(future::resolved(f),
                                               error = function(e) FALSE)),
                 futures)
  cancelled <- cancel_jobs(busy)
  if (cancelled > 0L) {
    inform_brenzel(sprintf(paste(
      "brenzel: the %s ended before their jobs were done; %s still queued or",
      "running %s cancelled."), what,
      if (cancelled == 1L) "the 1 job" else sprintf("the %d jobs", cancelled),
      if (cancelled == 1L) "was" else "were"),
      class = "brenzel_message_cancel")
  }
  if ((!length(busy) && !restart) || !restartable_plan()) return(FALSE)
  for (f in busy) stop_worker_of(f)
  restart_workers(futures)
  if (!quiet) {
    inform_brenzel(sprintf(paste(
      "brenzel: the %s stopped before their futures were done; the workers",
      "still computing were stopped and the plan's workers restarted."), what),
      class = "brenzel_message_restart")
  }
  TRUE
}

# Kills the process computing a future, when it runs on this machine: a
# multisession worker (parallelly's cluster node keeps its PID) or a forked
# multicore child. Reads fields of the future objects of future 1.x, so
# anything unexpected means there is nothing to kill.
stop_worker_of <- function(f) {
  pid <- tryCatch({
    if (inherits(f, "ClusterFuture")) {
      node <- f$workers[[f$node]]
      if (isTRUE(attr(node$host, "localhost"))) node$session_info$process$pid
    } else if (inherits(f, "MulticoreFuture")) {
      f$job$pid
    }
  }, error = function(e) NULL)
  if (is.numeric(pid) && length(pid) == 1L && !is.na(pid) &&
      pid != Sys.getpid()) {
    tools::pskill(pid)
  }
  invisible()
}

# TRUE when the plan's workers belong to future, which can start them
# afresh: multisession and multicore. Workers of other plans (a cluster the
# user made, a batch scheduler's jobs) are left to the user.
restartable_plan <- function() {
  inherits(future::plan("next"), c("multisession", "multicore"))
}

# Restarts the workers of the current plan by setting it again, which
# stops its workers and starts new ones (multicore: collects the forked
# children); FALSE when future does not own the plan's workers. The
# connections to the workers of `futures` are closed first: future stops
# its workers one by one and gives up at the first that is gone, leaving
# the rest open until R warns of them as unused; a worker whose
# connection closes ends.
restart_workers <- function(futures = list()) {
  if (!restartable_plan()) return(FALSE)
  for (f in futures) {
    if (inherits(f, "ClusterFuture")) {
      for (node in f$workers) {
        try(close(node$con), silent = TRUE)
      }
    }
  }
  if (inherits(future::plan("next"), "multicore")) {
    tryCatch(future::resetWorkers(future::plan("next")),
             error = function(e) NULL)
  }
  strategy <- future::plan("list")
  future::plan(strategy, substitute = FALSE, .skip = FALSE)
  TRUE
}

# Tells an interactive user, at the start of a long call, how long it will
# take, and puts the estimate in the progress message.
announce_estimate <- function(seconds, n_replicates, what, futures, progress) {
  if (seconds < announce_seconds) return(invisible())
  where <- if (futures >= 2L) sprintf("on %d workers", futures) else
    "in this R session"
  estimate <- sprintf("about %s %s", format_duration(seconds), where)
  progress(message = sprintf("brenzel: %s, %s", what, estimate), amount = 0)
  if (interactive()) {
    inform_brenzel(sprintf("brenzel: %s %s, %s.",
                           format(n_replicates, big.mark = ","), what,
                           estimate), class = "brenzel_message_estimate")
  }
  invisible()
}

# "40 s", "3 min", "1.5 h".
format_duration <- function(seconds) {
  if (seconds < 90) return(sprintf("%.0f s", seconds))
  if (seconds < 5400) return(sprintf("%.0f min", seconds / 60))
  sprintf("%.1f h", seconds / 3600)
}

# The Monte Carlo permutation p-value (1 + #{T_b >= T}) / (B + 1): the
# observed data count as one of the permutations, so the p-value is never 0
# and P(p <= alpha) <= alpha holds exactly under exchangeability (Phipson
# and Smyth, 2010). A replicate equal to T up to rounding counts as at least
# as large: a permutation that leaves the statistic unchanged can sum the
# same terms in another order.
permutation_p_value <- function(observed, replicates) {
  tolerance <- sqrt(.Machine$double.eps) * max(1, abs(observed))
  (1 + sum(replicates >= observed - tolerance)) / (length(replicates) + 1)
}

# The largest number of replicates a call takes. Memory and time grow with
# B; a Monte Carlo p-value needs no more than this (its standard error is
# below 5e-4 at any p), and a larger B is almost always a typo.
max_replicates <- 1e6

# `B`, the number of replicates, checked and as an integer.
replicate_count <- function(B, call) {
  B <- whole_number(B, "B", minimum = 1, call)
  if (B > max_replicates) {
    stop_for_call(sprintf(paste(
      "'B' must be at most %s; %s replicates would take long and give a",
      "p-value no more useful than a million do."),
      format(max_replicates, big.mark = ",", scientific = FALSE),
      format(B, big.mark = ",", scientific = FALSE)), call)
  }
  B
}
