# Seconds that chimult() (d = 4, blocks of two) and chiplot() take from R at
# the sizes where the direct method takes over, for the brenzel installed
# in the library given as the first argument. Run it once for each of two
# installations, one after the other, to compare them.
#
# Usage: Rscript bench/r_timings.R LIB [ROUNDS]
args <- commandArgs(trailingOnly = TRUE)
library(brenzel, lib.loc = args[1])
rounds <- if (length(args) > 1) as.integer(args[2]) else 1L

seconds <- function(expr) {
  times <- vapply(seq_len(rounds), function(r) {
    system.time(expr)[["elapsed"]]
  }, numeric(1))
  min(times)
}

set.seed(1)
for (n in c(16000, 32000, 65535, 65536, 80000)) {
  X <- matrix(rnorm(n * 4), n, 4)
  cat(sprintf("chimult  n = %6d, d = 4, D = (2, 2): %7.2f s\n", n,
              seconds(chimult(X, D = c(2, 2)))))
}
for (n in c(1e5, 2e5)) {
  x <- rnorm(n)
  y <- x + rnorm(n)
  cat(sprintf("chiplot  n = %6d: %7.2f s\n", n, seconds(chiplot(x, y))))
}
