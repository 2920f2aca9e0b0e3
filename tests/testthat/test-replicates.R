# The replicate runner: every replicate draws from a stream of its own, so
# its values depend on the seed and its number, not on how many replicates
# run, how they are cut into chunks, or where a chunk runs.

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

test_that("replicate 27 draws from the second substream of the second block's stream", {
  # Derived by hand: the first stream is the caller's Mersenne-Twister state
  # converted by RNGkind(), each block's stream the next stream, and its
  # replicates its successive substreams (blocks of 25).
  set.seed(5)
  RNGkind("L'Ecuyer-CMRG")
  start <- .Random.seed
  RNGkind("default")
  second_block <- parallel::nextRNGSubStream(parallel::nextRNGStream(start))
  assign(".Random.seed", parallel::nextRNGSubStream(second_block), globalenv())
  expected <- stats::runif(1)
  RNGkind("default")
  set.seed(5)
  values <- brenzel:::run_replicates(30L, function(i) stats::runif(1))
  expect_identical(values[[27L]], expected)
})

test_that("the caller's generator keeps its kind and moves on by two draws", {
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    RNGkind(kind)
    set.seed(8)
    sample.int(1L, 1L)
    sample.int(1L, 1L)
    expected <- .Random.seed
    set.seed(8)
    brenzel:::run_replicates(3L, function(i) stats::rnorm(1))
    expect_identical(.Random.seed, expected, label = kind)
  }
  RNGkind("default")
})

test_that("replicates without streams run in order and leave the caller's seed alone", {
  set.seed(3)
  before <- .Random.seed
  expect_identical(brenzel:::run_replicates(53L, function(i) i * 2L, seed = FALSE),
                   as.list(seq_len(53L) * 2L))
  expect_identical(.Random.seed, before)
  expect_identical(brenzel:::run_replicates(0L, identity), list())
})

test_that("single numbers come back as a double vector, anything else as a list", {
  cases <- list(
    list(function(i) i / 2, (1:40) / 2),
    list(function(i) if (i <= 30) i / 2 else c(i, i), c(as.list((1:30) / 2),
                                                       lapply(31:40, function(i) c(i, i)))),
    list(function(i) if (i == 1) NULL else i / 2, c(list(NULL), as.list((2:40) / 2))),
    list(function(i) c(x = i / 2), lapply(1:40, function(i) c(x = i / 2)))
  )
  for (case in cases) {
    expect_identical(brenzel:::run_replicates(40L, case[[1]], seed = FALSE),
                     case[[2]])
  }
})

test_that("the same seed gives the same replicates under any plan and chunking", {
  draw <- function(i) c(stats::runif(1), stats::rnorm(1))
  scalar <- function(i) stats::rexp(1)
  set.seed(21)
  expected <- brenzel:::run_replicates(83L, draw)
  set.seed(22)
  expected_scalar <- brenzel:::run_replicates(83L, scalar)
  for (chunks in c(1L, 3L, 7L)) {
    got <- with_two_workers({
      set.seed(21)
      a <- brenzel:::run_replicates(83L, draw)
      set.seed(22)
      list(a, brenzel:::run_replicates(83L, scalar))
    }, chunks = chunks)
    expect_identical(got[[1]], expected, label = paste(chunks, "chunks"))
    expect_identical(got[[2]], expected_scalar, label = paste(chunks, "chunks"))
  }
  # Without the option the runner chooses; for a call this small it stays
  # in the calling process.
  got <- with_two_workers({
    set.seed(21)
    brenzel:::run_replicates(83L, draw)
  }, chunks = NULL)
  expect_identical(got, expected)
})

test_that("the number of futures follows the work, the workers and the replicates", {
  # seconds of work, replicates, workers, least seconds a future carries
  cases <- rbind(
    c(0.3, 1000, 2, 0.5, 0),    # too little for two futures: stays here
    c(2.4, 960, 2, 0.5, 2),
    c(2.4, 960, 100, 0.5, 4),
    c(900, 15, 100, 0.5, 15),   # no more futures than replicates
    c(1, 399, 100, 60, 0),      # a batch scheduler's job costs more
    c(600, 399, 100, 60, 10),
    c(5, 1, 2, 0.5, 0)
  )
  for (k in seq_len(nrow(cases))) {
    expect_identical(brenzel:::future_count(cases[k, 1], cases[k, 2], cases[k, 3],
                                            cases[k, 4]),
                     as.integer(cases[k, 5]), label = paste("case", k))
  }
  expect_identical(brenzel:::split_range(41L, 100L, 3L),
                   list(c(41L, 60L), c(61L, 80L), c(81L, 100L)))
  expect_identical(lengths(lapply(brenzel:::split_range(1L, 7L, 3L),
                                  function(r) r[1]:r[2])), c(2L, 3L, 2L))
})

test_that("bad chunk options are rejected with messages naming them", {
  skip_if_not_installed("future")
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  local_brenzel_options(brenzel.chunks = 0)
  expect_error(brenzel:::run_replicates(3L, identity),
               "The option 'brenzel.chunks' must be one whole number of futures, 1 or more",
               fixed = TRUE)
  options(brenzel.chunks = NULL, brenzel.chunk_seconds = "fast")
  expect_error(brenzel:::run_replicates(300L, function(i) {Sys.sleep(0.001); 1}),
               "The option 'brenzel.chunk_seconds' must be one number of seconds",
               fixed = TRUE)
})

test_that("progress counts every replicate once, here and in futures", {
  local_brenzel_options(progressr.enable = TRUE)
  amounts <- function(code) {
    steps <- 0
    withCallingHandlers(code, progression = function(p) {
      if (identical(p$type, "update")) steps <<- steps + p$amount
    })
    steps
  }
  expect_identical(amounts(brenzel:::run_replicates(57L, identity, seed = FALSE)), 57)
  expect_identical(with_two_workers(amounts(
    brenzel:::run_replicates(57L, identity, seed = FALSE))), 57)
})

test_that("durations read as seconds, minutes or hours", {
  expect_identical(vapply(c(12.4, 89, 150, 3000, 9000), brenzel:::format_duration, ""),
                   c("12 s", "89 s", "2 min", "50 min", "2.5 h"))
})

# Worker processes: run on Linux and macOS only, and not on CRAN, where
# killing processes and starting workers is out of place.

worker_pids <- function(chunks = 2L) {
  unique(unlist(brenzel:::run_replicates(
    chunks, function(i) {Sys.sleep(0.2); Sys.getpid()}, seed = FALSE)))
}

# A killed worker may stay a zombie until its parent collects it: on Linux
# its state in /proc says so.
process_alive <- function(pid) {
  stat <- sprintf("/proc/%d/stat", pid)
  if (file.exists("/proc/self/stat")) {
    line <- tryCatch(suppressWarnings(readLines(stat))[[1L]],
                     error = function(e) NULL)
    if (is.null(line)) return(FALSE)
    return(!sub("^.*\\) ([A-Za-z]).*$", "\\1", line) %in% c("Z", "X"))
  }
  isTRUE(tools::pskill(pid, 0L))
}

wait_until_gone <- function(pid, seconds = 10) {
  for (k in seq_len(seconds * 10)) {
    if (!process_alive(pid)) return(TRUE)
    Sys.sleep(0.1)
  }
  FALSE
}

test_that("a worker killed between calls is replaced and the call runs", {
  skip_when_checking_on_cran()
  with_two_workers({
    pids <- worker_pids()
    expect_length(pids, 2L)
    tools::pskill(pids[[1L]])
    expect_true(wait_until_gone(pids[[1L]]))
    expect_message(values <- brenzel:::run_replicates(4L, function(i) i / 2, seed = FALSE),
                   "a worker of the future plan had stopped; the plan's workers were restarted")
    expect_identical(values, (1:4) / 2)
  }, chunks = 2L)
})

test_that("a worker that dies during a call gives a clear error, and the next call runs", {
  skip_when_checking_on_cran()
  here <- Sys.getpid()
  with_two_workers({
    die <- function(i) {
      if (i == 4L && Sys.getpid() != here) tools::pskill(Sys.getpid(), 9L)
      Sys.sleep(0.05)
      i / 2
    }
    expect_error(brenzel:::run_replicates(4L, die, seed = FALSE,
                                          what = "test replicates"),
                 class = "brenzel_worker_error",
                 regexp = "A worker of the future plan stopped while computing the test replicates")
    expect_identical(brenzel:::run_replicates(4L, function(i) i / 2, seed = FALSE),
                     (1:4) / 2)
  }, chunks = 2L)
})

test_that("an error in one future stops the worker still computing another", {
  skip_when_checking_on_cran()
  marker <- tempfile()
  on.exit(unlink(marker))
  with_two_workers({
    slow_or_failing <- function(i) {
      if (i == 1L) {
        # Fails once the other replicate is under way.
        for (k in 1:300) if (!file.exists(marker)) Sys.sleep(0.1)
        stop("replicate 1 failed")
      }
      writeLines(as.character(Sys.getpid()), paste0(marker, ".part"))
      file.rename(paste0(marker, ".part"), marker)
      Sys.sleep(60)
      i
    }
    expect_message(
      expect_error(brenzel:::run_replicates(2L, slow_or_failing, seed = FALSE),
                   "replicate 1 failed"),
      "the workers still computing were stopped")
    busy <- as.integer(readLines(marker))
    expect_length(busy, 1L)
    expect_true(wait_until_gone(busy))
    expect_identical(brenzel:::run_replicates(2L, function(i) i / 2, seed = FALSE),
                     c(0.5, 1))
  }, chunks = 2L)
})

test_that("a session that has drawn nothing keeps its generator's kind (fresh R process)", {
  rscript <- file.path(R.home("bin"), "Rscript")
  # Each case starts a new R, sets the kind (or not) without drawing, runs
  # a test and then draws from set.seed(1).
  for (kind in c("", "Wichmann-Hill", "Knuth-TAOCP-2002")) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
      if (nzchar(kind)) sprintf("RNGkind('%s'); rm(.Random.seed)", kind),
      "library(brenzel)",
      "before <- RNGkind()",
      "invisible(chiplot_test(sin(1:300), cos(7 * (1:300)), B = 19))",
      "after <- RNGkind()",
      "set.seed(1); got <- runif(2)",
      "RNGkind(before[[1]], before[[2]], before[[3]]); set.seed(1)",
      "cat(identical(before, after), identical(got, runif(2)), '\\n')"), script)
    out <- system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
                   env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
    unlink(script)
    expect_identical(out[length(out)], "TRUE TRUE ", label = paste("kind", kind))
  }
})

test_that("forked children under a multisession parent run their replicates themselves", {
  skip_when_checking_on_cran()
  skip_on_os("windows")
  x <- sin(1:200)
  y <- cos(5 * (1:200)) + x / 4
  p_values <- function(i) {
    set.seed(i)
    chiplot_test(x, y, B = 49)$p.value
  }
  expected <- lapply(1:4, p_values)
  with_two_workers({
    before <- worker_pids()
    forked <- parallel::mclapply(1:4, p_values, mc.cores = 2)
    expect_identical(forked, expected)
    # The parent's workers are the same processes and still answer.
    expect_identical(worker_pids(), before)
  }, chunks = 2L)
})
