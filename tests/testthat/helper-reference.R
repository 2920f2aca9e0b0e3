# Slow, plainly written references of the statistics, one observation at a
# time, with every operation in the same order as the compiled kernels so
# that results can be compared with identical().

reference_chivals2 <- function(x, y) {
  x <- as.double(x)
  y <- as.double(y)
  n <- length(x)
  d <- n - 1
  t <- 1 / d
  t <- t - 0.5
  t <- t + t
  t <- t * t
  lambda <- chi <- numeric(0)
  index <- integer(0)
  for (i in seq_len(n)) {
    others <- seq_len(n)[-i]
    below_x <- !is.na(x[others]) & !is.na(x[i]) & x[others] <= x[i]
    below_y <- !is.na(y[others]) & !is.na(y[i]) & y[others] <= y[i]
    px <- sum(below_x) / d
    py <- sum(below_y) / d
    a <- px - 0.5
    b <- py - 0.5
    s <- if (isTRUE(a * b < 0)) -4 else 4
    m <- if (isTRUE(a * a > b * b)) a * a else b * b
    lam <- m * s
    if (isTRUE(abs(lam) >= t)) next
    v <- ((1 - px) * (px * py)) * (1 - py)
    if (isTRUE(v == 0)) next
    lambda <- c(lambda, lam)
    chi <- c(chi, (sum(below_x & below_y) / d - px * py) / sqrt(v))
    index <- c(index, i)
  }
  list(lambda = lambda, chi = chi, index = index)
}
