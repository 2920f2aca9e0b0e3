# The circular-shift null of the tests for series. Turning y round by a
# lag of 0 to n - 1 places is a group of n shifts; under the null (x and y
# independent, each stationary) the statistic of every shift of the data
# has the same distribution as that of the data. So:
#   - with B >= n - 1 every one of the n - 1 shifts other than none is used
#     once, and p = (1 + #{T_lag >= T}) / n is exact, never below 1 / n;
#   - with fewer, B distinct lags are drawn without replacement, and
#     p = (1 + #{T_b >= T}) / (B + 1) is exact as for any random subset of
#     a finite group drawn without replacement (Hemerik and Goeman, 2018;
#     Phipson and Smyth, 2010).
# Drawing lags with replacement instead lets p reach 1 / (B + 1) although
# only n - 1 shifts exist, and the test rejects too often at small n.
# The lags are drawn in the session, before the replicates run, so that
# each replicate is a fixed shift and the result is the same on any plan.

# The lags of one series of n observations: all of 1 to n - 1 when B
# reaches n - 1, else B of them drawn without replacement.
shift_lags <- function(n, B) {
  n <- as.integer(n)
  if (n < 2L) return(integer(0))
  if (B >= n - 1L) return(seq_len(n - 1L))
  sample.int(n - 1L, B)
}

# `v` turned round by `lag` places: element i moves to i - lag, and the
# first `lag` elements start again at the end.
shift_by <- function(v, lag) {
  n <- length(v)
  v[(seq_len(n) + lag - 1L) %% n + 1L]
}

# Whether a set of lags is every shift of n observations.
is_every_shift <- function(lags, n) length(lags) == n - 1L

# The lags of several blocks moved against the first: one row per
# replicate, one column per block after the first. The group is that of
# the lag vectors, n^(k - 1) of them with the one that moves nothing; with
# B at least the n^(k - 1) - 1 others, every one is used once, else B of
# them are drawn without replacement (by their index, read in base n).
# Beyond the range where R draws without replacement, the vectors are
# drawn independently: repeats are then so rare that they change nothing.
block_shift_lags <- function(n, blocks_moved, B) {
  others <- as.double(n)^blocks_moved - 1
  if (others < 1) return(matrix(0L, 0L, blocks_moved))
  if (others > 4.5e15) {
    lags <- matrix(sample.int(n, B * blocks_moved, replace = TRUE) - 1L,
                   B, blocks_moved)
    still <- rowSums(lags) == 0
    lags[still, 1L] <- sample.int(n - 1L, sum(still), replace = TRUE)
    return(lags)
  }
  index <- if (B >= others) seq_len(others) else sample.int(others, B)
  lag_digits(index, n, blocks_moved)
}

# The base-n digits of `index`, least significant first, as a matrix of
# one row per index.
lag_digits <- function(index, n, digits) {
  index <- as.double(index)
  out <- matrix(0L, length(index), digits)
  for (k in seq_len(digits)) {
    out[, k] <- as.integer(index %% n)
    index <- index %/% n
  }
  out
}
