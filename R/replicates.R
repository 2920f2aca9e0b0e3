# The one place where replicates run: permutation tests, simulated bands and
# the pairs of a chi-plot matrix all go through run_replicates(), so seeding,
# chunking, progress and parallel plans are written once.
#
# Every replicate gets its own L'Ecuyer-CMRG stream, drawn from the caller's
# .Random.seed before anything runs (future.seed = TRUE). The stream belongs
# to the replicate, not to the chunk or the worker it lands on, so the same
# set.seed() gives the same results under any future::plan() and any chunk
# size. Replicates are handed out in chunks so that a worker gets enough
# work per round trip to outweigh the cost of shipping it.

# Runs `replicate(i)` for i = 1, ..., n_replicates and returns the results
# as a list in that order. `seed = FALSE` is for replicates that draw no random
# numbers (the pairs of a matrix), which then need no streams.
#
# `replicate` must carry everything it uses in its own environment: build it
# in a small function of the package that takes the data as arguments (see
# chiplot_permutation()). Its environment travels with it to the workers, so
# no search for globals is needed; skipping that search saves most of the
# cost of a call with few, fast replicates.
#
# Replicates travel in blocks of a fixed size. future.apply gives each block
# a stream of L'Ecuyer-CMRG, and within a block replicate j draws from the
# j-th substream of the block's stream (parallel::nextRNGSubStream(), 2^76
# draws apart; the blocks' streams are 2^127 apart). future.apply thus sets
# up a stream per block rather than per replicate, which costs a fraction as
# much; and since a replicate's block and place in it depend on its number
# alone, its stream is its own under any plan, chunking or number of
# replicates.
#
# `work` is an estimate of the cost of one replicate, in pairs of
# observations compared (n^2 for a chi-plot of n points), for sizing chunks.
run_replicates <- function(n_replicates, replicate, seed = TRUE,
                           what = "replicates", work = NA_real_) {
  if (n_replicates < 1L) return(list())
  # An unevaluated argument would travel as a promise, with the whole
  # environment of the caller, and be evaluated again on each worker.
  force(replicate)
  progress <- progressr::progressor(steps = n_replicates,
                                    message = sprintf("brenzel: %s", what))
  run_block <- if (isFALSE(seed)) {
    function(block) lapply(block, replicate)
  } else {
    function(block) replicates_on_streams(block, replicate)
  }
  # One chunk per worker: each further future costs tens of milliseconds
  # (measured: 1000 trivial replicates on two workers took 0.29 s in two
  # chunks and 0.61 s in eight), and replicates of one call cost the same,
  # so finer chunks buy no balance. The results are the same either way,
  # since the streams belong to the replicates.
  values <- future.apply::future_lapply(
    replicate_blocks(n_replicates),
    function(block) {
      value <- run_block(block)
      progress(amount = length(block))
      value
    },
    future.seed = seed,
    future.scheduling = 1,
    future.globals = FALSE,
    future.packages = "brenzel"
  )
  unlist(values, recursive = FALSE, use.names = FALSE)
}

# 1, ..., n in consecutive blocks of `size` (the last may be shorter).
replicate_blocks <- function(n_replicates, size = 25L) {
  split(seq_len(n_replicates), (seq_len(n_replicates) - 1L) %/% size)
}

# Runs the replicates of one block, each from its own substream: the first
# from the start of the stream future.apply set for the block, each next one
# from the substream after its predecessor's. The generator future.apply set
# (L'Ecuyer-CMRG) is in force here and is restored by it afterwards.
replicates_on_streams <- function(block, replicate) {
  stream <- get(".Random.seed", envir = globalenv())
  values <- vector("list", length(block))
  for (j in seq_along(block)) {
    assign(".Random.seed", stream, envir = globalenv())
    values[[j]] <- replicate(block[[j]])
    stream <- parallel::nextRNGSubStream(stream)
  }
  values
}

# The Monte Carlo permutation p-value (1 + #{T_b >= T}) / (B + 1): the
# observed data count as one of the permutations, so the p-value is never 0
# and P(p <= alpha) <= alpha holds exactly under exchangeability (Phipson
# and Smyth, 2010). A replicate equal to T up to rounding counts as at least
# as large: a permutation that leaves the statistic unchanged can sum the
# same terms in another order.
permutation_p_value <- function(observed, replicates) {
  tolerance <- sqrt(.Machine$double.eps) * max(1, abs(observed))
  (1 + sum(replicates >= observed - tolerance)) / (length(replicates) + 1)
}

# The largest number of replicates a call takes. Memory and time grow with
# B; a Monte Carlo p-value needs no more than this (its standard error is
# below 5e-4 at any p), and a larger B is almost always a typo.
max_replicates <- 1e6

# `B`, the number of replicates, checked and as an integer.
replicate_count <- function(B, call) {
  B <- whole_number(B, "B", minimum = 1, call)
  if (B > max_replicates) {
    stop_for_call(sprintf(paste(
      "'B' must be at most %s; %s replicates would take long and give a",
      "p-value no more useful than a million do."),
      format(max_replicates, big.mark = ",", scientific = FALSE),
      format(B, big.mark = ",", scientific = FALSE)), call)
  }
  B
}
