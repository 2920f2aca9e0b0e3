# Times the bivariate routine end to end, through .Call, against the same
# statistic written in plain vectorised R as a competent user would: a loop
# over the observations with sum(x <= x[i])-style counts. Both sides run
# alternately, round by round; the ratio printed is the median of the
# per-round ratios, in CPU time. Prints one row of the table that
# bench_kernels starts.
#
# Usage: Rscript bench/bench_chivals2.R [--quick]
suppressPackageStartupMessages(library(brenzel))

plain_chivals <- function(x, y) {
  n <- length(x)
  d <- n - 1
  r <- 1 / d
  r <- r - 0.5
  r <- r + r
  threshold <- r * r
  lambda <- chi <- numeric(n)
  keep <- logical(n)
  for (i in seq_len(n)) {
    below_x <- x <= x[i]
    below_y <- y <= y[i]
    # Each observation counts itself once in every sum (data without NaN).
    px <- (sum(below_x) - 1) / d
    py <- (sum(below_y) - 1) / d
    pxy <- (sum(below_x & below_y) - 1) / d
    a <- px - 0.5
    b <- py - 0.5
    s <- if (a * b < 0) -4 else 4
    lam <- max(a * a, b * b) * s
    v <- ((1 - px) * (px * py)) * (1 - py)
    if (abs(lam) < threshold && v != 0) {
      keep[i] <- TRUE
      lambda[i] <- lam
      chi[i] <- (pxy - px * py) / sqrt(v)
    }
  }
  list(lambda = lambda[keep], chi = chi[keep], index = which(keep))
}

quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
rounds <- if (quick) 1L else 7L
n <- 5000L
set.seed(42)
x <- rnorm(n)
y <- rnorm(n)

native <- function() .Call(brenzel:::C_chivals2, x, y)
plain <- function() plain_chivals(x, y)
stopifnot(identical(native(), plain()))

# CPU seconds per call of f (R runs it on one thread), over `times` calls:
# the native call takes a few milliseconds, near the clock's resolution, so
# it is repeated within a round.
cpu_seconds <- function(f, times = 1L) {
  start <- proc.time()
  for (k in seq_len(times)) f()
  used <- proc.time() - start
  (used[["user.self"]] + used[["sys.self"]]) / times
}

native_times <- 50L
native_s <- plain_s <- numeric(rounds)
for (r in seq_len(rounds)) {
  if (r %% 2 == 1) {
    native_s[r] <- cpu_seconds(native, native_times)
    plain_s[r] <- cpu_seconds(plain)
  } else {
    plain_s[r] <- cpu_seconds(plain)
    native_s[r] <- cpu_seconds(native, native_times)
  }
}
ratio <- median(plain_s / native_s)
ratio_of_minima <- min(plain_s) / min(native_s)
target <- 25
cat(sprintf("| %-20s | %-24s | %-22s | %10.3f | %10.3f | %7s | %7s | %7.2fx | %7.2fx | %-8s | %-4s |\n",
            "C_chivals2", "plain vectorised R", paste0("n=", n),
            1e3 * median(native_s), 1e3 * median(plain_s), "-", "-", ratio, ratio_of_minima,
            sprintf(">= %.1fx", target), if (ratio >= target) "yes" else "no"))
