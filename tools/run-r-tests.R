# Runs testthat files against the package installed in lib/ (or in
# $BRENZEL_TEST_LIB) and prints
# (and, given a tally file, appends) the pass/fail counts of a stage.
# Usage: Rscript tools/run-r-tests.R [TALLY_FILE] [STAGE] [FILE_PATTERN]
#   STAGE names the counts (default "r"); FILE_PATTERN, a regular
#   expression on test file names, limits the run (default: every file).
args <- commandArgs(trailingOnly = TRUE)
tally <- if (length(args) >= 1) args[[1]] else ""
stage <- if (length(args) >= 2) args[[2]] else "r"
pattern <- if (length(args) >= 3) args[[3]] else "^test-.*\\.R$"

# BRENZEL_TEST_LIB names another library to test from (the clang build of
# `make test-platforms`).
.libPaths(c(Sys.getenv("BRENZEL_TEST_LIB", file.path(getwd(), "lib")), .libPaths()))
# Not a CRAN machine: the snapshot tests and the runs of the examples and
# the README are part of every run here.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
files <- list.files("tests/testthat", pattern = pattern)
cat(sprintf("%s: test files: %s\n", stage, paste(files, collapse = " ")))
stems <- sub("^test-(.*)\\.R$", "\\1", files)
results <- testthat::test_dir("tests/testthat", package = "brenzel",
                              filter = paste0("^(", paste(stems, collapse = "|"), ")$"),
                              load_package = "installed",
                              reporter = testthat::SummaryReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
summary <- as.data.frame(results)
failed <- sum(summary$failed > 0 | summary$error)
skipped <- sum(summary$skipped & !(summary$failed > 0 | summary$error))
passed <- nrow(summary) - failed - skipped
cat(sprintf("%s R tests: %d passed, %d failed, %d skipped\n", stage, passed, failed, skipped))
if (nzchar(tally)) cat(sprintf("%s %d %d\n", stage, passed, failed), file = tally, append = TRUE)
quit(status = if (failed > 0) 1 else 0)
