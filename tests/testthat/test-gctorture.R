# Under gctorture(TRUE) R collects garbage at every allocation, so an R
# object that a routine holds without protection is reclaimed (and its
# memory reused) at the routine's next allocation. The calls below go through
# every allocation of both routines: conversions of integer, logical and
# double arguments, empty and non-empty results, the names of the list, the
# transient scratch, and errors raised while objects are protected. Their
# results must not change.

torture_calls <- list(
  chivals2_double = list(C = brenzel:::C_chivals2, as.double(c(3, 1, 4, 1, 5, 9, 2, 6)),
                         as.double(c(2, 7, 1, 8, 2, 8, 1, 8))),
  chivals2_integer = list(C = brenzel:::C_chivals2, c(3L, 1L, 4L, 1L, 5L, 9L, 2L, 6L),
                          c(2L, 7L, 1L, 8L, 2L, 8L, 1L, 8L)),
  chivals2_logical = list(C = brenzel:::C_chivals2, c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE),
                          c(1L, 2L, 3L, 4L, 5L, 6L)),
  chivals2_empty = list(C = brenzel:::C_chivals2, c(1, 2, 3), c(3L, 1L, 2L)),
  chivals2_missing = list(C = brenzel:::C_chivals2, c(NA, 2, 3, 4, 5), c(1, NA, 3, 4, 5)),
  chimult_double = list(C = brenzel:::C_chimult, matrix(c(0.5, -1, 2, 1, 1, 0.25, -2, 3,
                                                  0, 2, -1, 1), 4), c(1L, 2L)),
  chimult_integer = list(C = brenzel:::C_chimult, matrix(c(3L, -1L, 2L, 0L, 1L, 4L), 3),
                         c(1, 1)),
  chimult_logical = list(C = brenzel:::C_chimult, matrix(c(TRUE, FALSE, TRUE, TRUE), 2),
                         c(TRUE, TRUE)),
  chimult_no_rows = list(C = brenzel:::C_chimult, matrix(0, 0, 2), 2L),
  chimult_no_columns = list(C = brenzel:::C_chimult, matrix(0L, 3, 0), NULL),
  chimult_one_row = list(C = brenzel:::C_chimult, matrix(c(1L, -1L), 1), c(1, 1))
)
torture_errors <- list(
  list(C = brenzel:::C_chimult, matrix(1:4, 2), c(1, 2),
       "block sizes in 'D' must sum to the number of columns"),
  list(C = brenzel:::C_chimult, matrix(1:4, 2), c(1, NA),
       "all block sizes in 'D' must be positive"),
  list(C = brenzel:::C_chivals2, 1:3, 1:4, "'x' and 'y' must have the same length")
)

run_call <- function(call) .Call(call$C, call[[2]], call[[3]])

test_that("both routines give the same results under gctorture", {
  expected <- lapply(torture_calls, run_call)
  tortured <- vector("list", length(torture_calls))
  gctorture(TRUE)
  for (k in seq_along(torture_calls))
    tortured[[k]] <- run_call(torture_calls[[k]])
  gctorture(FALSE)
  names(tortured) <- names(torture_calls)
  expect_identical(tortured, expected)
})

test_that("errors raised while objects are protected survive gctorture", {
  messages <- character(length(torture_errors))
  gctorture(TRUE)
  for (k in seq_along(torture_errors))
    messages[k] <- tryCatch(run_call(torture_errors[[k]]),
                            error = function(e) conditionMessage(e))
  gctorture(FALSE)
  expect_identical(messages, vapply(torture_errors, function(e) e[[4]], ""))
})
