# The R tests of the two .Call routines, for a run of R under valgrind
# (tools/valgrind.sh). Prints testthat's counts and, given a tally file,
# appends "valgrind PASSED FAILED" to it.
# Usage: R -d valgrind -f tools/valgrind-tests.R --args [TALLY_FILE] [PATTERN]
args <- commandArgs(trailingOnly = TRUE)
tally <- if (length(args) >= 1) args[[1]] else ""
pattern <- if (length(args) >= 2) args[[2]] else
  "^test-(chivals2|chimult-routine|hostile-input|gctorture)\\.R$"

.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(testthat))
files <- list.files("tests/testthat", pattern = pattern)
cat("valgrind: test files:", files, "\n")
filter <- sub("^test-(.*)\\.R$", "\\1", files)
results <- testthat::test_dir("tests/testthat", package = "brenzel",
                              filter = paste0("^(", paste(filter, collapse = "|"), ")$"),
                              load_package = "installed",
                              reporter = testthat::SummaryReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
summary <- as.data.frame(results)
failed <- sum(summary$failed > 0 | summary$error)
skipped <- sum(summary$skipped & !(summary$failed > 0 | summary$error))
passed <- nrow(summary) - failed - skipped
cat(sprintf("valgrind R tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (nzchar(tally)) cat(sprintf("valgrind %d %d\n", passed, failed), file = tally, append = TRUE)
quit(status = if (failed > 0) 1 else 0)
