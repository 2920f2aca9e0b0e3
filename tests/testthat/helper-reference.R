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

# The multivariate statistic, one reference row at a time. A comparison with
# NA or NaN fails: a missing reference lets nobody pass its column, and a
# missing candidate passes no column.
reference_chimult <- function(X, D) {
  X <- matrix(as.double(X), nrow(X), ncol(X))
  n <- nrow(X)
  N <- as.double(n)
  ends <- cumsum(D)
  starts <- ends - D + 1
  column_passes <- function(i, col) {
    r <- X[i, col]
    v <- X[, col]
    if (!is.na(r) && r > 0) !is.na(v) & v <= r else !is.na(v) & !is.na(r) & v > r
  }
  clamp <- function(count) {
    p <- count / N
    if (p < 1e-8) p <- 1 / N
    if (p > 0.99999999) p <- 1 - (1 / N)
    p
  }
  vapply(seq_len(n), function(i) {
    jointly <- rep(TRUE, n)
    P <- 1
    S <- 1
    for (k in seq_along(D)) {
      in_block <- rep(TRUE, n)
      for (col in starts[k]:ends[k]) in_block <- in_block & column_passes(i, col)
      jointly <- jointly & in_block
      pk <- clamp(sum(in_block))
      P <- P * pk
      S <- S + (1 - pk) / pk
    }
    p0 <- clamp(sum(jointly))
    # A variance term below zero gives NaN, as in the compiled code.
    (p0 - P) * sqrt(N) / suppressWarnings(sqrt((1 - S * P) * P))
  }, 0)
}
