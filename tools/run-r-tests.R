# Runs the testthat suite against the package installed in lib/ and
# prints (and optionally appends to a tally file) its pass/fail counts.
# Usage: Rscript tools/run-r-tests.R [TALLY_FILE]
args <- commandArgs(trailingOnly = TRUE)
tally <- if (length(args)) args[[1]] else ""

.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir("tests/testthat", package = "brenzel",
                              load_package = "installed",
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE)
summary <- as.data.frame(results)
failed <- sum(summary$failed > 0 | summary$error)
skipped <- sum(summary$skipped & !(summary$failed > 0 | summary$error))
passed <- nrow(summary) - failed - skipped
cat(sprintf("R tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (nzchar(tally)) cat(sprintf("r %d %d\n", passed, failed), file = tally, append = TRUE)
quit(status = if (failed > 0) 1 else 0)
