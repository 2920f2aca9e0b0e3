# Seconds that one chimult() (d = 4, two blocks of two columns) or chiplot()
# call takes from R, for the brenzel installed in library LIB. To compare
# two installations under the same load, alternate them case by case:
#
#   for case in "chimult 16000" "chimult 65536" "chiplot 100000"; do
#     for lib in OLD_LIB NEW_LIB; do Rscript bench/r_timings.R $lib $case; done
#   done
#
# Usage: Rscript bench/r_timings.R LIB chimult|chiplot N
args <- commandArgs(trailingOnly = TRUE)
library(brenzel, lib.loc = args[1])
kind <- args[2]
n <- as.integer(args[3])

set.seed(1)
if (kind == "chimult") {
  X <- matrix(rnorm(n * 4), n, 4)
  seconds <- system.time(chimult(X, D = c(2, 2)))[["elapsed"]]
} else {
  x <- rnorm(n)
  y <- x + rnorm(n)
  seconds <- system.time(chiplot(x, y))[["elapsed"]]
}
cat(sprintf("%-8s n = %6d  %-40s %7.2f s\n", kind, n, args[1], seconds))
