# The replicate runner: every replicate draws from a stream of its own, so
# its values depend on the seed and its number, not on how many replicates
# run or how they are cut into blocks and chunks.

test_that("each replicate has its own stream, whatever the number of replicates", {
  draw <- function(i) stats::runif(2)
  set.seed(11)
  long <- brenzel:::run_replicates(60L, draw)
  set.seed(11)
  short <- brenzel:::run_replicates(30L, draw)
  expect_identical(long[1:30], short)
  # Replicates within one block and across blocks all differ.
  expect_identical(anyDuplicated(vapply(long, `[`, 0, 1)), 0L)
  expect_length(long, 60L)
})

test_that("replicates without streams run in order and leave the caller's seed alone", {
  set.seed(3)
  before <- .Random.seed
  expect_identical(brenzel:::run_replicates(53L, function(i) i * 2L, seed = FALSE),
                   as.list(seq_len(53L) * 2L))
  expect_identical(.Random.seed, before)
  expect_identical(brenzel:::run_replicates(0L, identity), list())
  expect_identical(lengths(brenzel:::replicate_blocks(53L)), c(25L, 25L, 3L),
                   ignore_attr = TRUE)
})
