# Results of the package's two routines, and of chiplot() and chimult(), on
# fixed seeded cases: ties, NA, signed zeros, infinities and subnormals among
# the data. `make test-platforms` runs this once with each build of the
# package (GCC, clang with libc++) and compares the files with identical().
# Usage: Rscript tools/platform-results.R LIBRARY OUTPUT.rds
#        Rscript tools/platform-results.R --compare A.rds B.rds [TALLY [STAGE]]
args <- commandArgs(trailingOnly = TRUE)

seeded_data <- function(n, seed) {
  set.seed(seed)
  specials <- c(0, -0, Inf, -Inf, NA, 1, -1, 5e-324, -2.2e-308)
  kind <- sample.int(10L, n, replace = TRUE)
  values <- rnorm(n)
  values[kind <= 3L] <- round(values[kind <= 3L])
  if (seed %% 2L == 0L) {
    values[kind == 4L] <- sample(specials, sum(kind == 4L), replace = TRUE)
  }
  values
}

# 48 bivariate and 48 multivariate cases.
platform_results <- function() {
  sizes <- c(2L, 3L, 5L, 8L, 17L, 64L, 65L, 257L, 1025L, 3001L)
  layouts <- list(1L, c(1L, 1L), c(2L, 1L), c(1L, 1L, 1L, 1L), c(2L, 2L),
                  c(3L, 1L, 2L), rep(1L, 8L), c(4L, 4L, 4L, 4L))
  cases <- list()
  for (case in seq_len(48L)) {
    n <- sizes[(case - 1L) %% length(sizes) + 1L]
    x <- seeded_data(n, case)
    y <- seeded_data(n, 1000L + case)
    cases[[sprintf("biv-%02d-n%d", case, n)]] <- list(
      routine = .Call(brenzel:::C_chivals2, x, y),
      chiplot = if (case %% 4L == 0L) unclass(brenzel::chiplot(x, y)))
  }
  for (case in seq_len(48L)) {
    D <- layouts[[(case - 1L) %% length(layouts) + 1L]]
    n <- c(2L, 9L, 64L, 130L, 700L, 2100L)[(case - 1L) %% 6L + 1L]
    X <- matrix(seeded_data(n * sum(D), 2000L + case), n)
    X[is.na(X)] <- 0.5
    cases[[sprintf("mult-%02d-n%d-d%d", case, n, sum(D))]] <- list(
      routine = .Call(brenzel:::C_chimult, X, D),
      chimult = if (case %% 4L == 0L) unclass(brenzel::chimult(X, D)))
  }
  cases
}

if (identical(args[1], "--compare")) {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  tally <- if (length(args) >= 4) args[4] else ""
  stage <- if (length(args) >= 5) args[5] else "identical"
  # Bit for bit: num.eq = FALSE also tells -0 from 0 (both builds run on
  # the same processor, so even NaN's bits must agree).
  same <- vapply(names(a), function(k) identical(a[[k]], b[[k]], num.eq = FALSE), TRUE)
  same <- same & identical(names(a), names(b))
  if (any(!same)) cat("differ:", names(a)[!same], "\n")
  cat(sprintf("%s: %d cases identical, %d differ\n", stage, sum(same), sum(!same)))
  if (nzchar(tally)) {
    cat(sprintf("%s %d %d\n", stage, sum(same), sum(!same)), file = tally, append = TRUE)
  }
  quit(status = if (all(same)) 0 else 1)
}

.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(brenzel))
cat(sprintf("platform results from %s\n", find.package("brenzel")))
saveRDS(platform_results(), args[2])
