# Runs `code` under plan(multisession) with two workers, which load the
# installed package, and returns to sequential afterwards.
with_two_workers <- function(code) {
  skip_if_not_installed("future")
  skip_on_os("windows")
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  force(code)
}
