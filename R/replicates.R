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
run_replicates <- function(n_replicates, replicate, seed = TRUE,
                           what = "replicates") {
  if (n_replicates < 1L) return(list())
  # An unevaluated argument would travel as a promise, with the whole
  # environment of the caller, and be evaluated again on each worker.
  force(replicate)
  progress <- progressr::progressor(steps = n_replicates,
                                    message = sprintf("brenzel: %s", what))
  # About four chunks per worker: few enough that shipping the function and
  # its data costs little, enough that a slow worker does not hold up the
  # end. With one worker a single chunk avoids the cost of further futures;
  # the results are the same, since the streams belong to the replicates.
  chunks_per_worker <- if (future::nbrOfWorkers() > 1) 4 else 1
  future.apply::future_lapply(
    seq_len(n_replicates),
    function(i) {
      value <- replicate(i)
      progress()
      value
    },
    future.seed = seed,
    future.scheduling = chunks_per_worker,
    future.globals = FALSE,
    future.packages = "brenzel"
  )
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
