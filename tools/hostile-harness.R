# `make hostile`: every case of tools/hostile-cases.R run in a child R
# process with a time limit and an address-space cap, and each result
# classified:
#   ok             a valid case gave a value (and passed its check)
#   clear          a classed error of the package (brenzel_error)
#   r-internal     any other error
#   crash          the child died (a signal, an abort) before the case ended
#   hang           the case did not end within the time limit (the child
#                  is then killed by its process id)
#   wrong          a value that the case's check finds wrong, or a valid
#                  case refused
#   damaged-accepted  a damaged object that gave a value
#   input-accepted    an invalid argument that gave a value
#   n/a            the function or argument is not in this version
# Counts per class are printed; the cases that are neither ok, clear nor
# n/a go to a table (id, call, message) in HOSTILE_OUT (default
# out/hostile/outcomes.tsv), every case to all-outcomes.tsv beside it.
#
# Cases run in batches, one child per batch, two children at a time. A
# child writes each case's result as it ends and the case it is running
# before it starts, so that when a child dies or runs out of time the case
# it was in is known: that case is run again alone to confirm (a crash or a
# hang is then its own), and the batch goes on in a new child from the
# case after it.
#
# Environment: BRENZEL_HARNESS_LIB, the library holding the package to try
# (default: the checkout's lib/); HOSTILE_SECONDS, the time limit of a case
# (60); HOSTILE_MEMORY_GB, the address-space cap of a child (6);
# HOSTILE_JOBS, children at a time (2); HOSTILE_FILTER, a regular
# expression on case ids to run only some.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE)[1L])))
root <- dirname(here)
lib <- Sys.getenv("BRENZEL_HARNESS_LIB", file.path(root, "lib"))
seconds <- as.numeric(Sys.getenv("HOSTILE_SECONDS", "60"))
memory_kb <- as.numeric(Sys.getenv("HOSTILE_MEMORY_GB", "6")) * 1024^2
jobs <- as.integer(Sys.getenv("HOSTILE_JOBS", "2"))
out_file <- Sys.getenv("HOSTILE_OUT", file.path(root, "out", "hostile", "outcomes.tsv"))
batch_size <- 40L

source(file.path(here, "hostile-cases.R"), local = TRUE)
filter <- Sys.getenv("HOSTILE_FILTER")
if (nzchar(filter)) cases <- Filter(function(case) grepl(filter, case$id), cases)
ids <- vapply(cases, `[[`, "", "id")
stopifnot(!anyDuplicated(ids))
for (k in seq_along(cases)) cases[[k]]$number <- k

work <- tempfile("hostile-")
dir.create(work)
worker <- file.path(here, "hostile-worker.R")

# Runs `batch` in one child, in `dir`, and watches it: a case that has run
# longer than the limit (the child writes the case it starts to
# <dir>/current) gets the child killed, by its process id. Returns the
# child's exit status and whether the watch killed it.
start_up_seconds <- 30
run_child <- function(batch, dir) {
  dir.create(dir, showWarnings = FALSE)
  for (file in c("current", "pid", "status")) unlink(file.path(dir, file))
  batch_file <- file.path(dir, "batch.rds")
  saveRDS(batch, batch_file)
  command <- sprintf(paste(
    "ulimit -v %d; Rscript --vanilla %s %s %s >%s 2>%s & echo $! >%s;",
    "wait $!; echo $? >%s"),
    as.integer(memory_kb), shQuote(worker), shQuote(batch_file), shQuote(dir),
    shQuote(file.path(dir, "stdout")), shQuote(file.path(dir, "stderr")),
    shQuote(file.path(dir, "pid")), shQuote(file.path(dir, "status")))
  system2("sh", c("-c", shQuote(command)), wait = FALSE,
          env = sprintf("BRENZEL_HARNESS_LIB=%s", shQuote(lib)))
  started <- Sys.time()
  killed <- FALSE
  repeat {
    if (file.exists(file.path(dir, "status"))) {
      status <- suppressWarnings(as.integer(readLines(file.path(dir, "status"))))
      if (length(status) == 1L && !is.na(status)) break
    }
    Sys.sleep(0.1)
    current <- file.path(dir, "current")
    running <- if (file.exists(current)) {
      difftime(Sys.time(), file.mtime(current), units = "secs")
    } else {
      difftime(Sys.time(), started, units = "secs") - start_up_seconds
    }
    if (!killed && running > seconds && file.exists(file.path(dir, "pid"))) {
      tools::pskill(as.integer(readLines(file.path(dir, "pid"))), tools::SIGKILL)
      killed <- TRUE
    }
  }
  list(status = status, timed_out = killed)
}

result_of <- function(dir, case) {
  file <- file.path(dir, sprintf("%d.rds", case$number))
  if (file.exists(file)) readRDS(file) else NULL
}

# A case that ended its child: run alone, its own limit, to be sure it is
# this case's fault.
run_alone <- function(case, dir) {
  single <- run_child(list(case), dir)
  result <- result_of(dir, case)
  if (!is.null(result)) return(result)
  if (single$timed_out) {
    return(list(outcome = "hang", message = sprintf("no result within %g s", seconds)))
  }
  stderr <- tryCatch(readLines(file.path(dir, "stderr")), error = function(e) "")
  list(outcome = "crash", message = sprintf(
    "child ended with status %d: %s", single$status,
    paste(utils::tail(stderr[nzchar(stderr)], 2L), collapse = " / ")))
}

run_batch <- function(batch, tag) {
  results <- list()
  part <- 0L
  while (length(batch)) {
    part <- part + 1L
    dir <- file.path(work, sprintf("%s-%d", tag, part))
    child <- run_child(batch, dir)
    done <- vapply(batch, function(case) file.exists(file.path(dir, sprintf("%d.rds", case$number))), NA)
    for (case in batch[done]) results[[as.character(case$number)]] <- result_of(dir, case)
    if (all(done)) break
    current <- suppressWarnings(as.integer(readLines(file.path(dir, "current"))))
    at <- match(current, vapply(batch, `[[`, 1L, "number"))
    if (is.na(at)) at <- which(!done)[1L]
    results[[as.character(batch[[at]]$number)]] <-
      run_alone(batch[[at]], file.path(work, sprintf("%s-%d-alone", tag, part)))
    batch <- batch[-seq_len(at)]
    batch <- batch[!vapply(batch, function(case) as.character(case$number) %in% names(results), NA)]
  }
  results
}

classify <- function(case, result) {
  switch(result$outcome,
    hang = "hang", crash = "crash", absent = "n/a",
    brenzel_error = if (case$kind == "valid") "wrong" else "clear",
    error = "r-internal",
    value = switch(case$kind,
      valid = if (isFALSE(result$check)) "wrong" else "ok",
      either = if (isFALSE(result$check)) "wrong" else "ok",
      damaged = "damaged-accepted",
      plain = if (isTRUE(result$check)) "ok" else "damaged-accepted",
      input = "input-accepted"))
}

started <- proc.time()[["elapsed"]]
batches <- split(cases, ceiling(seq_along(cases) / batch_size))
cat(sprintf("hostile: %d cases in %d batches, %d at a time, %g s a case, %g GB cap, library %s\n",
            length(cases), length(batches), jobs, seconds, memory_kb / 1024^2, lib))
results <- unlist(parallel::mclapply(seq_along(batches), function(b)
  run_batch(batches[[b]], sprintf("b%03d", b)), mc.cores = jobs,
  mc.preschedule = FALSE), recursive = FALSE)

classes <- c("ok", "clear", "r-internal", "crash", "hang", "wrong",
             "damaged-accepted", "input-accepted", "n/a")
table_rows <- lapply(cases, function(case) {
  result <- results[[as.character(case$number)]]
  if (is.null(result)) result <- list(outcome = "crash", message = "no result recorded")
  data.frame(id = case$id, kind = case$kind, class = classify(case, result),
             call = case$code, message = gsub("[\t\n]+", " ", result$message),
             seconds = if (is.null(result$seconds)) NA_real_ else round(result$seconds, 2))
})
outcomes <- do.call(rbind, table_rows)
outcomes$class <- factor(outcomes$class, classes)
counts <- table(outcomes$class)
cat(sprintf("%-18s %5d\n", names(counts), as.integer(counts)), sep = "")
cat(sprintf("%-18s %5d   (%.0f s on %s)\n", "total", nrow(outcomes),
            proc.time()[["elapsed"]] - started,
            sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])))
dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
faults <- outcomes[!outcomes$class %in% c("ok", "clear", "n/a"), ]
utils::write.table(faults, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
utils::write.table(outcomes, file.path(dirname(out_file), "all-outcomes.tsv"), sep = "\t",
                   quote = FALSE, row.names = FALSE)
cat(sprintf("%d faults written to %s\n", nrow(faults), out_file))
if (nrow(faults)) {
  shown <- utils::head(faults, 40L)
  cat(sprintf("  [%s] %s: %s\n", shown$class, shown$id, substr(shown$message, 1, 110)), sep = "")
}
unlink(work, recursive = TRUE)
quit(status = if (nrow(faults)) 1L else 0L)
