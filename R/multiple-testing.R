# The tests of chipairs(test = TRUE): one p-value per pair, adjusted for the
# number of pairs by Holm's and by Benjamini and Hochberg's method.
#
# The statistic of a pair is that of the strength test: its four views
# combined (view_test_values(), combine_views()), all computed from the
# ranks. For a pair without ties whose variables
# are independent, the ranks of y in the order of x are a uniform random
# permutation, so the statistic has one null distribution for each n. That
# distribution is simulated once per n, from the views of 1, ..., n against
# random permutations, and shared by every untied pair of that n: the data
# of the pair and the simulated draws are independent, and the draws are
# exchangeable with the pair's statistic, so p = (1 + #{T_b >= T}) / (D + 1)
# is exact for each pair (Phipson and Smyth, 2010). Being shared, it can
# afford the many draws an adjustment needs: the smallest adjusted p-value
# is about (number of pairs) / (D + 1). With ties the null distribution
# depends on the pattern of ties, so tied pairs keep permutations of their
# own, B of them.

# The number of shared draws for m pairs: B, or enough that the smallest
# Holm-adjusted p-value can reach 0.01, whichever is more.
shared_draw_count <- function(m, B) max(B, draws_for_adjusted(m, 0.01))

# The number of permutations of each tied pair when the user left B at its
# default: B, or enough that the smallest adjusted p-value can reach 0.025,
# whichever is more. A B given explicitly is kept as given (with a warning
# when it is too small for the adjustment).
tied_draw_count <- function(m, B, chosen) {
  if (chosen) B else max(B, draws_for_adjusted(m, 0.025))
}

# The B from which permutations of m pairs can give an adjusted p-value of
# `alpha`.
draws_for_adjusted <- function(m, alpha) as.integer(ceiling(m / alpha)) - 1L

# The null draws of the strength statistic at n, cached for the session.
# They come from a stream of their own, fixed by n, so that every call and
# every pair of that n meets the same draws whatever the session's seed
# (which they leave as it was); a larger count extends the cached draws,
# since each draw has its own substream.
null_cache <- new.env(parent = emptyenv())

shared_null_statistics <- function(n, draws) {
  key <- as.character(n)
  cached <- null_cache[[key]]
  if (NROW(cached) >= draws) return(cached[seq_len(draws), , drop = FALSE])
  values <- with_seed_of(n, do.call(rbind, run_replicates(
    draws, shared_null_replicate(n),
    what = sprintf("shared null of the pairs of n = %d", n),
    work = 4 * as.double(n)^2)))
  null_cache[[key]] <- values
  values
}

shared_null_replicate <- function(n) {
  force(n)
  of_rows <- reordered_view_values(seq_len(n), seq_len(n))
  function(i) of_rows(sample.int(n))
}

# The p-value of a pair's view values against the view values of its
# replicates (one row each), and the pair's combined statistic.
combined_p_value <- function(observed, replicates) {
  combined <- combined_statistics(observed, replicates)
  c(p = permutation_p_value(combined$observed, combined$replicates),
    statistic = combined$observed)
}

# Evaluates `expr` from a seed fixed by n, then puts the session's
# generator back as it was (its kind and its state, or its absence).
with_seed_of <- function(n, expr) {
  kind <- RNGkind()
  saved <- saved_seed()
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    restore_seed(saved)
  })
  set.seed(20261216L + as.integer(n), kind = "L'Ecuyer-CMRG")
  expr
}

has_ties <- function(v) anyDuplicated(v) > 0L

pair_tied <- function(p, columns, pairs) {
  v <- pair_variables(columns, pairs, p)
  has_ties(v$x) || has_ties(v$y)
}

pair_discrete <- function(p, columns, pairs) {
  v <- pair_variables(columns, pairs, p)
  is_discrete(v$x) || is_discrete(v$y)
}

# The p-value of every pair, the null draw behind it ("shared",
# "permutation" or "shift") and the number of draws. Pairs whose views keep
# no point get NA: with no point there is nothing to test, and a p-value of
# 1 would read as evidence of independence.
pairs_tests <- function(columns, pairs, n, observed, B, null, call,
                        B_chosen = TRUE) {
  size <- nrow(pairs)
  out <- list(p_value = rep(NA_real_, size), null = rep(NA_character_, size),
              draws = rep(NA_integer_, size),
              statistic = rep(NA_real_, size))
  testable <- which(n >= 2L & rowSums(!is.na(observed)) > 0L)
  m <- length(testable)
  if (!m) return(out)
  if (null == "shift") {
    out <- shifted_pairs_tests(out, columns, pairs, n, observed, testable, B)
  } else {
    tied <- vapply(testable, pair_tied, NA, columns = columns, pairs = pairs)
    untied <- testable[!tied]
    draws <- shared_draw_count(m, B)
    for (size_n in unique(n[untied])) {
      these <- untied[n[untied] == size_n]
      null_values <- shared_null_statistics(size_n, draws)
      for (p in these) {
        result <- combined_p_value(observed[p, ], null_values)
        out$p_value[p] <- result[["p"]]
        out$statistic[p] <- result[["statistic"]]
      }
      out$null[these] <- "shared"
      out$draws[these] <- draws
    }
    if (any(tied)) {
      out <- permuted_pairs_tests(out, columns, pairs, n, observed,
                                  testable[tied],
                                  tied_draw_count(m, B, B_chosen))
    }
  }
  warn_unreachable_adjustment(out, m, call)
  out
}

# Permutations of their own for the pairs `which` (the tied ones): B per
# pair, permutation b of the k-th pair being replicate (k - 1) B + b, so
# that the work is shared evenly however few the pairs, and the p-values
# are the same under any plan.
permuted_pairs_tests <- function(out, columns, pairs, n, observed, which, B) {
  replicates <- do.call(rbind, run_replicates(
    length(which) * B, pair_permutation(columns, pairs[which, ], B),
    what = "permutations of the pairs",
    work = 8 * mean(as.double(n[which])^2)))
  for (k in seq_along(which)) {
    result <- combined_p_value(observed[which[k], ],
                               replicates[(k - 1L) * B + seq_len(B), ,
                                          drop = FALSE])
    out$p_value[which[k]] <- result[["p"]]
    out$statistic[which[k]] <- result[["statistic"]]
  }
  out$null[which] <- "permutation"
  out$draws[which] <- B
  out
}

pair_permutation <- function(columns, pairs, B) {
  force(B)
  of_pair <- reordered_pair_views(columns, pairs)
  function(i) {
    of_rows <- of_pair((i - 1L) %/% B + 1L)
    of_rows(sample.int(attr(of_rows, "n")))
  }
}

# reordered_view_values() of pair p, for replicates that come pair by
# pair: built again only when p changes, so that the ranks and orders of
# a pair are computed once for all its replicates (in each process that
# runs some of them). The function carries its pair's n as attribute "n".
reordered_pair_views <- function(columns, pairs) {
  force(columns)
  pairs <- pairs[c("x", "y", "rows")]
  current <- NA_integer_
  of_rows <- NULL
  function(p) {
    if (is.na(current) || p != current) {
      v <- pair_variables(columns, pairs, p)
      of_rows <<- structure(reordered_view_values(v$x, v$y), n = length(v$y))
      current <<- p
    }
    of_rows
  }
}

# Circular shifts for every pair: each its own lags (every shift once
# when B >= n - 1), drawn in the session; the replicates run one after the
# other across the pairs.
shifted_pairs_tests <- function(out, columns, pairs, n, observed, which, B) {
  lags <- lapply(which, function(p) shift_lags(n[p], B))
  counts <- lengths(lags)
  pair_of <- rep(seq_along(which), counts)
  lag_of <- unlist(lags)
  replicates <- do.call(rbind, run_replicates(
    length(lag_of), pair_shift(columns, pairs[which, ], pair_of, lag_of),
    seed = FALSE, what = "circular shifts of the pairs",
    work = 8 * mean(as.double(n[which])^2)))
  for (k in seq_along(which)) {
    result <- combined_p_value(observed[which[k], ],
                               replicates[pair_of == k, , drop = FALSE])
    out$p_value[which[k]] <- result[["p"]]
    out$statistic[which[k]] <- result[["statistic"]]
  }
  out$null[which] <- "shift"
  out$draws[which] <- counts
  out
}

pair_shift <- function(columns, pairs, pair_of, lag_of) {
  force(pair_of)
  force(lag_of)
  of_pair <- reordered_pair_views(columns, pairs)
  function(i) {
    of_rows <- of_pair(pair_of[i])
    of_rows(shift_by(seq_len(attr(of_rows, "n")), lag_of[i]))
  }
}

# Warns when the draws of some pairs are too few for any of them to pass
# an adjustment for m pairs at 0.05: their p-values cannot go below
# 1 / (draws + 1), so both adjusted p-values stay above m / (draws + 1).
warn_unreachable_adjustment <- function(out, m, call) {
  short <- which(!is.na(out$draws) & m / (out$draws + 1) > 0.05)
  if (!length(short)) return(invisible(FALSE))
  floor_p <- m / (max(out$draws[short]) + 1)
  if (all(out$null[short] == "shift")) {
    remedy <- sprintf(paste(
      "A series of n observations has only n - 1 shifts, so no B helps:",
      "the pairs need more than %d observations for it."),
      draws_for_adjusted(m, 0.05) + 1L)
  } else {
    remedy <- sprintf(paste(
      "B = %d or more would let them reach 0.05 (B = %d, 0.01)."),
      draws_for_adjusted(m, 0.05), draws_for_adjusted(m, 0.01))
  }
  warn_brenzel(sprintf(paste(
    "With %s, %d of the %d %s can have no Holm- or BH-adjusted p-value",
    "below %s, so the adjustment cannot flag %s at the 0.05 level. %s"),
    draws_phrase(out, short), length(short), m, plural("pair", m),
    format(signif(min(floor_p, 1), 2)),
    if (length(short) == 1L) "it" else "them", remedy),
    call, class = "brenzel_warning_adjustment")
  invisible(TRUE)
}

draws_phrase <- function(out, short) {
  kinds <- unique(out$null[short])
  draws <- max(out$draws[short])
  if (identical(kinds, "shift")) {
    return(sprintf("at most %d circular shifts per pair", draws))
  }
  sprintf("%d permutations per tied pair", draws)
}

# The words print() adds under the table of a tested chipairs.
tests_note <- function(tests, m) {
  null <- tests$null
  draws <- tests$draws
  parts <- character(0)
  if (any(null == "shared", na.rm = TRUE)) {
    parts <- c(parts, sprintf(paste(
      "%d %s without ties: %d draws of the null shared by the pairs of",
      "each n"), sum(null == "shared", na.rm = TRUE),
      plural("pair", sum(null == "shared", na.rm = TRUE)),
      max(draws[null == "shared"], na.rm = TRUE)))
  }
  if (any(null == "permutation", na.rm = TRUE)) {
    parts <- c(parts, sprintf(
      "%d %s with ties: %d permutations each",
      sum(null == "permutation", na.rm = TRUE),
      plural("pair", sum(null == "permutation", na.rm = TRUE)),
      max(draws[null == "permutation"], na.rm = TRUE)))
  }
  if (any(null == "shift", na.rm = TRUE)) {
    shift_draws <- draws[null == "shift" & !is.na(null)]
    parts <- c(parts, sprintf("%d %s: %s circular shifts each",
                              length(shift_draws),
                              plural("pair", length(shift_draws)),
                              if (length(unique(shift_draws)) == 1L)
                                shift_draws[1L] else
                                paste(range(shift_draws), collapse = " to ")))
  }
  sprintf(paste0(
    "p-values of the strength test (%s);\n",
    "p_holm: Holm's adjustment, p_bh: Benjamini-Hochberg's, for %d %s\n"),
    paste(parts, collapse = "; "), m, plural("pair", m))
}
