# testthat is suggested, not imported: without it R CMD check runs no tests
# rather than failing.
if (requireNamespace("testthat", quietly = TRUE)) {
  library(testthat)
  library(brenzel)
  test_check("brenzel")
}
