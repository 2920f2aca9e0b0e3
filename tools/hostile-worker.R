# One child of the hostile harness (tools/hostile-harness.R): runs the cases
# of one batch in order, each in a fresh environment made from the shared
# fixtures, and writes what each gave to <out>/<number>.rds. Before a case
# starts its number goes to <out>/current, so that the parent can name the
# case a crash or a hang happened in.
#   Rscript tools/hostile-worker.R <batch.rds> <out-dir>
# The library under test comes from BRENZEL_HARNESS_LIB (else .libPaths()).

args <- commandArgs(trailingOnly = TRUE)
batch <- readRDS(args[[1L]])
out <- args[[2L]]

lib <- Sys.getenv("BRENZEL_HARNESS_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(brenzel))
options(warn = 1, brenzel.progress = FALSE, progressr.enable = FALSE)
# Plots are drawn, into nothing: a device that keeps no file.
grDevices::pdf(NULL)

fixtures <- new.env()
sys.source(file.path(dirname(sub("^--file=", "",
  grep("^--file=", commandArgs(), value = TRUE)[1L])), "hostile-fixtures.R"),
  envir = fixtures)

# Errors that say the function or argument is not in this version of the
# package: the case is not applicable to it, not a fault.
absent_pattern <- paste(
  "unused argument", "could not find function", "is not an exported object",
  "no applicable method", "object '(cp|kp|cm|cpp|band|sband|ct|mt|scp|scm)[a-z_]*' not found",
  sep = "|")

run_case <- function(case) {
  env <- new.env(parent = fixtures)
  started <- proc.time()[["elapsed"]]
  # Output goes nowhere: only what a call returns or raises is judged.
  sink(nullfile())
  result <- tryCatch({
    value <- withCallingHandlers(
      eval(parse(text = case$code), env),
      warning = function(w) invokeRestart("muffleWarning"),
      message = function(m) invokeRestart("muffleMessage"))
    check <- if (is.null(case$check)) NA else {
      env$value <- value
      isTRUE(tryCatch(eval(parse(text = case$check), env),
                      error = function(e) FALSE))
    }
    list(outcome = "value", check = check, message = "")
  }, error = function(e) {
    message <- conditionMessage(e)
    outcome <- if (inherits(e, "brenzel_error")) "brenzel_error" else
      if (grepl(absent_pattern, message)) "absent" else "error"
    list(outcome = outcome, check = NA,
         message = paste(class(e)[1L], ":", message))
  })
  sink()
  result$seconds <- proc.time()[["elapsed"]] - started
  result
}

for (k in seq_along(batch)) {
  case <- batch[[k]]
  writeLines(as.character(case$number), file.path(out, "current"))
  result <- run_case(case)
  result$number <- case$number
  saveRDS(result, file.path(out, sprintf("%d.rds", case$number)))
}
