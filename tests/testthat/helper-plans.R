# Runs `code` under plan(multisession) with two workers, which load the
# installed package, and returns to sequential afterwards. The runner would
# keep calls as small as a test's in the calling process, so `chunks`
# futures are forced (option brenzel.chunks): more than the workers, so
# that one waits for a free worker and the ranges are uneven.
with_two_workers <- function(code, chunks = 3L) {
  skip_if_not_installed("future")
  skip_on_os("windows")
  future::plan(future::multisession, workers = 2)
  old <- options(brenzel.chunks = chunks)
  on.exit({
    options(old)
    future::plan(future::sequential)
  }, add = TRUE)
  force(code)
}

# Sets options for the rest of the calling test.
local_brenzel_options <- function(..., frame = parent.frame()) {
  old <- options(...)
  do.call(on.exit, list(bquote(options(.(old))), add = TRUE), envir = frame)
  invisible(old)
}

# Skips a test that kills worker processes under R CMD check, unless the
# check runs with NOT_CRAN=true; `make test-r` runs it.
skip_when_checking_on_cran <- function() {
  checking <- nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))
  if (checking && !identical(Sys.getenv("NOT_CRAN"), "true")) {
    skip("kills worker processes: not during a CRAN check")
  }
}
