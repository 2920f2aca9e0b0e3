# `make coverage`: runs the package's tests (tests/testthat.R) on a coverage
# build with covr, which instruments the R functions and compiles src/ with
# gcov, and prints the share of lines run in R/ and in src/, with the least
# covered files of each. covr sets R_COVR=true while it runs, which a test
# can use to skip what a coverage build changes (its exported symbols).
# Usage: Rscript tools/coverage.R
if (!requireNamespace("covr", quietly = TRUE)) stop("covr is not installed; run make coverage")
cov <- covr::package_coverage(".", type = "tests", quiet = TRUE)
lines <- covr::tally_coverage(cov, by = "line")
lines$part <- ifelse(grepl("^src/", lines$filename), "src", "R")

share <- function(rows) 100 * mean(rows$value > 0)
for (part in c("R", "src")) {
  rows <- lines[lines$part == part, ]
  cat(sprintf("coverage of %s/: %.1f%% of %d lines\n", part, share(rows), nrow(rows)))
  by_file <- vapply(split(rows, rows$filename), share, numeric(1))
  by_file <- sort(by_file)
  cat(sprintf("  %-28s %5.1f%%\n", names(by_file), by_file), sep = "")
}
cat(sprintf("coverage overall: %.1f%%\n", covr::percent_coverage(cov)))
