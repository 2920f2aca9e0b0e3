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
run_replicates <- function(n_replicates, replicate, seed = TRUE,
                           what = "replicates") {
  if (n_replicates < 1L) return(list())
  progress <- progressr::progressor(steps = n_replicates,
                                    message = sprintf("brenzel: %s", what))
  future.apply::future_lapply(
    seq_len(n_replicates),
    function(i) {
      value <- replicate(i)
      progress()
      value
    },
    future.seed = seed,
    # About four chunks per worker: few enough that shipping the function
    # and its data costs little, enough that a slow worker does not hold up
    # the end.
    future.scheduling = 4,
    future.packages = "brenzel"
  )
}
