# Accuracy of the K-plot's expected values W(i:n) and times of kplot() and
# chipairs(), against the package installed in lib/. Prints one table per
# measurement. Run by `make bench-diagnostics` (a few minutes).
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
K0_inverse <- brenzel:::kendall_K0_inverse
quadrature <- brenzel:::kendall_expected_quadrature

# W(i:n) by stats::integrate() in the original variable w, where the
# integrand w k0(w) dbeta(K0(w); i, n + 1 - i) has its logarithmic
# singularity at 0; the range is split at the Beta quantiles so that the
# peak is never missed.
integrate_W <- function(i, n) {
  f <- function(w) w * (-log(w)) * dbeta(w - w * log(w), i, n + 1 - i)
  cuts <- K0_inverse(qbeta(c(1e-12, 0.5, 1 - 1e-12), i, n + 1 - i))
  edges <- unique(c(0, cuts, 1))
  sum(vapply(seq_len(length(edges) - 1L), function(k)
    integrate(f, edges[k], edges[k + 1L], rel.tol = 1e-13, abs.tol = 1e-15,
              subdivisions = 2000L)$value, 0))
}

cat("W(i:n) of kplot() against integrate() (rel.tol 1e-13, abs.tol 1e-15), all i\n")
for (n in c(5L, 20L, 200L, 1000L)) {
  W <- brenzel:::kendall_expected(n)
  reference <- vapply(seq_len(n), integrate_W, 0, n = n)
  cat(sprintf("  n = %5d  max |error| = %.2e\n", n, max(abs(W - reference))))
}

cat("\nW(i:n) of kplot() above n = 1000 (expansion, top 100 integrated)",
    "against quadrature for every i\n")
for (n in c(1001L, 2000L, 3000L, 5000L, 10000L, 100000L)) {
  W <- brenzel:::kendall_expected(n)
  exact <- quadrature(seq_len(n), n)
  error <- abs(W - exact)
  cat(sprintf("  n = %6d  max |error| = %.2e at i = %d\n", n, max(error),
              which.max(error)))
}

median_time <- function(expr, times = 3L) {
  expr <- substitute(expr)
  frame <- parent.frame()
  stats::median(vapply(seq_len(times), function(k)
    system.time(eval(expr, frame))[["elapsed"]], 0))
}

# The minor page faults of this process so far (field 10 of
# /proc/self/stat, counted after the command name), NA where there is no
# /proc. Each is a fresh page of memory, which on a virtual machine costs
# several microseconds: at n = 10^6 a large share of the time.
minor_faults <- function() {
  if (!file.exists("/proc/self/stat")) return(NA_real_)
  fields <- strsplit(sub(".*\\) ", "", readLines("/proc/self/stat")), " ")[[1L]]
  as.numeric(fields[8L])
}

# CPU seconds (user + system) and minor page faults of `times` runs, each
# after a garbage collection: a shared machine moves the elapsed time far
# more than the CPU time.
cpu_times <- function(expr, times = 3L) {
  expr <- substitute(expr)
  frame <- parent.frame()
  runs <- vapply(seq_len(times), function(k) {
    faults <- minor_faults()
    used <- system.time(eval(expr, frame), gcFirst = TRUE)
    c(cpu = used[["user.self"]] + used[["sys.self"]],
      faults = minor_faults() - faults)
  }, c(cpu = 0, faults = 0))
  list(cpu = runs["cpu", ], faults = runs["faults", ])
}

cat("\nkplot() CPU seconds (user + system) and minor page faults, min and",
    "median of 3 (y = x + noise, no ties)\n")
for (n in c(1e4, 1e5, 1e6)) {
  set.seed(1)
  x <- rnorm(n)
  y <- x + rnorm(n)
  used <- cpu_times(kplot(x, y))
  cat(sprintf("  n = %7d  min %.2f s  median %.2f s  faults min %.0f median %.0f\n",
              n, min(used$cpu), stats::median(used$cpu), min(used$faults),
              stats::median(used$faults)))
}

cat("\nplot() of a K-plot of 10^5 points against plot() of the same points",
    "in the same style,\nto the same png device: CPU seconds, median of 5\n")
if (capabilities("png")) {
  set.seed(1)
  x <- rnorm(1e5)
  kp <- kplot(x, x + rnorm(1e5))
  style <- brenzel:::point_style(nrow(kp))
  W <- kp$W
  H <- kp$H
  draw_times <- function(draw) {
    vapply(seq_len(5L), function(k) {
      grDevices::png(tempfile(fileext = ".png"))
      on.exit(grDevices::dev.off())
      used <- system.time(draw(), gcFirst = TRUE)
      used[["user.self"]] + used[["sys.self"]]
    }, 0)
  }
  kplot_time <- stats::median(draw_times(function() plot(kp)))
  plain_time <- stats::median(draw_times(function()
    plot(W, H, pch = style$pch, cex = style$cex, col = style$col)))
  cat(sprintf("  plot(kplot) %.3f s, plot(W, H) %.3f s: ratio %.2f\n",
              kplot_time, plain_time, kplot_time / plain_time))
}

cat("\nchipairs(mtcars), 11 variables, 55 pairs: elapsed seconds, median of 3\n")
if (exists("chipairs", envir = asNamespace("brenzel"))) {
  future::plan(future::sequential)
  cat(sprintf("  sequential                     %.2f s\n",
              median_time(chipairs(mtcars))))
  future::plan(future::multisession, workers = 2)
  invisible(chipairs(mtcars))  # starts the workers
  cat(sprintf("  multisession, 2 workers        %.2f s\n",
              median_time(chipairs(mtcars))))
  cat(sprintf("  with test = TRUE, B = 999: sequential vs 2 workers\n"))
  future::plan(future::sequential)
  set.seed(1)
  sequential <- median_time(chipairs(mtcars, test = TRUE), 1L)
  future::plan(future::multisession, workers = 2)
  set.seed(1)
  parallel <- median_time(chipairs(mtcars, test = TRUE), 1L)
  cat(sprintf("    %.2f s vs %.2f s\n", sequential, parallel))
  future::plan(future::sequential)
}
cat("\n(The machine is shared with other jobs; times include their load.)\n")
