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
