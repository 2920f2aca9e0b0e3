# The threshold of the serial-data warning of chiplot_test() (R/serial.R):
# how often sqrt(n) times the lag-1 autocorrelation of the ranks passes
# 2.58 (and 3) in both of two independent samples, and in both of two
# independent AR(1) series. Pure R, about a minute.
#   Rscript tools/serial-threshold.R
r1 <- function(v) { r <- rank(v); n <- length(r); r <- r - mean(r); sum(r[-1]*r[-n]) / sum(r^2) }
z <- function(v) sqrt(length(v)) * r1(v)
set.seed(1)
for (n in c(12, 20, 50, 100, 500, 2000)) {
  zz <- replicate(20000, c(z(rnorm(n)), z(rnorm(n))))
  cat(sprintf("n=%d  sd(z)=%.3f  P(both |z|>2.58)=%.5f  P(both|z|>3)=%.5f P(|zx zy|>9)=%.5f\n", n, sd(zz[1,]),
    mean(abs(zz[1,])>2.58 & abs(zz[2,])>2.58), mean(abs(zz[1,])>3 & abs(zz[2,])>3), mean(abs(zz[1,]*zz[2,])>9)))
  for (phi in c(0.3, 0.5, 0.9)) {
    a <- replicate(2000, c(z(arima.sim(list(ar=phi), n)), z(arima.sim(list(ar=phi), n))))
    cat(sprintf("   AR(%.1f): P(both |z|>2.58)=%.3f  both>3: %.3f\n", phi, mean(abs(a[1,])>2.58 & abs(a[2,])>2.58), mean(abs(a[1,])>3 & abs(a[2,])>3)))
  }
}

# chipairs(test = TRUE) warns when two columns or more pass the threshold
# for d columns (serial_threshold_of_columns() in R/serial.R): how often
# that happens for d independent columns, and for d AR(0.9) series.
threshold_of_columns <- function(d) max(2.58, qnorm(1 - 0.005 / sqrt(max(1, choose(d, 2)))))
for (n in c(20, 50, 150, 1000)) {
  for (d in c(2, 5, 11, 15, 30)) {
    t <- threshold_of_columns(d)
    iid <- mean(replicate(20000, sum(abs(vapply(seq_len(d), function(j) z(rnorm(n)), 0)) > t) >= 2))
    ar <- mean(replicate(500, sum(abs(vapply(seq_len(d), function(j)
      z(arima.sim(list(ar = 0.9), n)), 0)) > t) >= 2))
    cat(sprintf("columns: n=%d d=%d threshold=%.2f  iid rate=%.5f  AR(0.9) rate=%.3f\n",
                n, d, t, iid, ar))
  }
}
