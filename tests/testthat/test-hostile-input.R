# What users and other code can hand to the two .Call routines and to the
# user functions chiplot() and chimult(). Every case
# ends in one of three ways, and none crashes (the sanitizer and valgrind
# runs watch the native side of the same calls):
#   - the routine's own message (`error`, matched exactly);
#   - an error of R's own from the conversion or length query
#     (`r_error = TRUE`): only that the call stops is asserted, since the
#     text is R's, not the package's;
#   - a defined result (`value`): R's usual conversion of the argument to
#     double (or integer, for 'D'), then the statistic of the converted data,
#     with R's own conversion warning where it gives one (`warning = TRUE`).

chivals2 <- function(x, y) .Call(brenzel:::C_chivals2, x, y)
chimult <- function(X, D) .Call(brenzel:::C_chimult, X, D)
chimult_user <- brenzel::chimult

empty <- list(lambda = numeric(0), chi = numeric(0), index = integer(0))
one_to_five <- chivals2(as.double(1:5), as.double(1:5))
four_by_two <- matrix(c(0.5, -1, 2, 1, 1, 0.25, -2, 3), 4)
four_by_two_result <- chimult(four_by_two, c(1L, 1L))
same_length_msg <- "'x' and 'y' must have the same length"
two_obs_msg <- "need at least two observations"
# The same, said by the R layer before the routine is called.
two_pairs_msg <- "'x' and 'y' must have at least two complete pairs; they have 0."
matrix_msg <- "'X' must be a matrix"
positive_msg <- "all block sizes in 'D' must be positive"
sum_msg <- "block sizes in 'D' must sum to the number of columns"

check_case <- function(case) {
  info <- case$what
  if (!is.null(case$error)) {
    expect_error(case$call(), case$error, fixed = TRUE, info = info)
  } else if (isTRUE(case$r_error)) {
    expect_error(case$call(), info = info)
  } else if (!is.null(case$warning)) {
    # TRUE for R's own conversion warnings, whose text is R's; the text
    # itself for the package's warnings.
    if (is.character(case$warning)) {
      expect_warning(res <- case$call(), case$warning, fixed = TRUE, info = info)
    } else {
      expect_warning(res <- case$call(), info = info)
    }
    if (!is.null(case$values_of)) res <- case$values_of(res)
    expect_identical(res, case$value, info = info)
  } else {
    expect_silent(res <- case$call())
    if (!is.null(case$values_of)) res <- case$values_of(res)
    expect_identical(res, case$value, info = info)
  }
}

bivariate_cases <- list(
  list(what = "NULL for both", call = function() chivals2(NULL, NULL),
       error = two_obs_msg),
  list(what = "NULL against a vector", call = function() chivals2(NULL, 1:3),
       error = same_length_msg),
  list(what = "lengths that differ", call = function() chivals2(1:4, 1:5),
       error = same_length_msg),
  list(what = "0-row matrices", call = function()
         chivals2(matrix(0, 0, 3), matrix(0, 0, 2)), error = two_obs_msg),
  list(what = "0-column matrix against a vector", call = function()
         chivals2(matrix(0, 5, 0), 1:5), error = same_length_msg),
  list(what = "a single missing string", call = function()
         chivals2(NA_character_, NA_character_), error = two_obs_msg),
  list(what = "numbers as character", call = function()
         chivals2(as.character(1:5), 1:5), value = one_to_five),
  list(what = "words as character", call = function()
         chivals2(c("a", "b", "c", "d"), 1:4),
       warning = TRUE, value = empty),
  list(what = "a factor (its codes)", call = function()
         chivals2(factor(c("b", "c", "a", "d", "e"), levels = c("b", "c", "a", "d", "e")), 1:5),
       value = one_to_five),
  list(what = "a list of numbers", call = function()
         chivals2(list(1, 2, 3, 4, 5), 1:5), value = one_to_five),
  list(what = "a list holding a word", call = function()
         chivals2(list("a", 2, 3), 1:3),
       warning = TRUE, value = empty),
  list(what = "a pairlist", call = function() chivals2(pairlist(1, 2, 3), 1:3),
       r_error = TRUE),
  list(what = "a call", call = function() chivals2(quote(f(x)), 1:2),
       r_error = TRUE),
  list(what = "a list holding a vector", call = function()
         chivals2(list(1:2, 2, 3), 1:3),
       r_error = TRUE),
  list(what = "complex (real parts)", call = function()
         chivals2(complex(real = 1:5, imaginary = 1), 1:5),
       warning = TRUE, value = one_to_five),
  list(what = "raw (byte values)", call = function()
         chivals2(as.raw(1:5), 1:5), value = one_to_five),
  list(what = "a function as 'x'", call = function() chivals2(sum, 1:5),
       r_error = TRUE),
  list(what = "a closure as 'y'", call = function() chivals2(1:5, function(v) v),
       r_error = TRUE),
  list(what = "an environment", call = function() chivals2(globalenv(), 1:5),
       r_error = TRUE),
  list(what = "a symbol", call = function() chivals2(quote(a), 1:5),
       r_error = TRUE),
  list(what = "a data frame of ncol(x) rows",
       call = function() chivals2(data.frame(a = 1:5, b = 1:5), 1:2),
       r_error = TRUE),
  list(what = "a data frame against its row count",
       call = function() chivals2(data.frame(a = 1:5, b = 1:5), 1:5),
       error = same_length_msg),
  list(what = "a 3-d array (its values in order)", call = function()
         chivals2(array(as.double(1:8), c(2, 2, 2)), as.double(1:8)),
       value = chivals2(as.double(1:8), as.double(1:8))),
  list(what = "all NA", call = function() chivals2(rep(NA, 5), 1:5),
       value = empty),
  list(what = "all NaN", call = function() chivals2(rep(NaN, 6), rep(NaN, 6)),
       value = empty),
  list(what = "infinities order as numbers", call = function()
         chivals2(c(-Inf, 1, 2, 3, Inf), c(1, 2, 3, Inf, 5)),
       value = one_to_five)
)

multivariate_cases <- list(
  list(what = "NULL as 'X'", call = function() chimult(NULL, 1),
       error = matrix_msg),
  list(what = "a plain vector", call = function() chimult(1:4, 1),
       error = matrix_msg),
  list(what = "a factor", call = function() chimult(factor(1:4), 1),
       error = matrix_msg),
  list(what = "a list", call = function() chimult(list(1, 2), 1),
       error = matrix_msg),
  list(what = "a function", call = function() chimult(function(v) v, 1),
       error = matrix_msg),
  list(what = "an environment", call = function() chimult(globalenv(), 1),
       error = matrix_msg),
  list(what = "a data frame", call = function()
         chimult(data.frame(a = 1:3, b = 3:1), c(1, 1)), error = matrix_msg),
  list(what = "a 3-d array", call = function()
         chimult(array(1:8, c(2, 2, 2)), c(1, 1)), error = matrix_msg),
  list(what = "a character matrix of numbers", call = function()
         chimult(matrix(as.character(four_by_two), 4), c(1, 1)),
       value = four_by_two_result),
  list(what = "a character matrix of words", call = function()
         chimult(matrix(c("a", "b", "c", "d"), 2), c(1, 1)),
       warning = TRUE, value = rep(sqrt(2), 2)),
  list(what = "a list matrix of numbers", call = function()
         chimult(matrix(as.list(four_by_two), 4), c(1, 1)),
       value = four_by_two_result),
  list(what = "a list matrix holding a vector", call = function()
         chimult(matrix(list(1:2, 2, 3, 4), 2), c(1, 1)),
       r_error = TRUE),
  list(what = "an expression matrix", call = function()
         chimult(structure(expression(1, 2, 3, 4), dim = c(2L, 2L)), c(1, 1)),
       r_error = TRUE),
  list(what = "a 1-d array", call = function() chimult(array(1:4, 4), 1),
       error = matrix_msg),
  list(what = "a matrix with a class of its own", call = function()
         chimult(structure(four_by_two, class = "foo"), c(1, 1)),
       value = four_by_two_result),
  list(what = "a complex matrix (real parts)", call = function()
         chimult(matrix(complex(real = four_by_two, imaginary = 1), 4), c(1, 1)),
       warning = TRUE,
       value = four_by_two_result),
  list(what = "a raw matrix (byte values)", call = function()
         chimult(matrix(as.raw(c(1, 5, 2, 3, 4, 4, 1, 9)), 4), c(1, 1)),
       value = chimult(matrix(c(1, 5, 2, 3, 4, 4, 1, 9), 4), c(1, 1))),
  list(what = "0 rows", call = function() chimult(matrix(0, 0, 3), c(1, 2)),
       value = numeric(0)),
  list(what = "0 columns and no blocks", call = function()
         chimult(matrix(0, 3, 0), integer(0)), value = rep(-Inf, 3)),
  list(what = "0 columns and NULL blocks", call = function()
         chimult(matrix(0, 3, 0), NULL), value = rep(-Inf, 3)),
  list(what = "0 x 0", call = function() chimult(matrix(0, 0, 0), NULL),
       value = numeric(0)),
  list(what = "0 columns and a block", call = function()
         chimult(matrix(0, 3, 0), 1), error = sum_msg),
  list(what = "all NA (nobody passes a missing reference)", call = function()
         chimult(matrix(NA, 4, 2), c(1, 1)),
       value = reference_chimult(matrix(NA, 4, 2), c(1, 1))),
  list(what = "all NaN", call = function()
         chimult(matrix(NaN, 5, 3), c(2, 1)),
       value = reference_chimult(matrix(NaN, 5, 3), c(2, 1))),
  list(what = "infinities", call = function()
         chimult(matrix(c(-Inf, Inf, 1, 0, 2, Inf, -Inf, 2, -1, 0.5), 5), c(1, 1)),
       value = reference_chimult(matrix(c(-Inf, Inf, 1, 0, 2, Inf, -Inf, 2, -1, 0.5), 5), c(1, 1))),
  list(what = "NA mixed with infinities", call = function()
         chimult(matrix(c(NA, Inf, 1, -Inf, 2, 3, NaN, -1, Inf, 0), 5), 2),
       value = reference_chimult(matrix(c(NA, Inf, 1, -Inf, 2, 3, NaN, -1, Inf, 0), 5), 2)),
  list(what = "two sizes of .Machine$integer.max", call = function()
         chimult(four_by_two, rep(.Machine$integer.max, 2)), error = sum_msg),
  list(what = "a size beyond the integer range", call = function()
         chimult(four_by_two, 1e10),
       warning = TRUE, error = positive_msg),
  list(what = "an infinite size", call = function() chimult(four_by_two, c(Inf, 1)),
       warning = TRUE, error = positive_msg),
  list(what = "NA in 'D'", call = function() chimult(four_by_two, c(1, NA)),
       error = positive_msg),
  list(what = "NaN in 'D'", call = function() chimult(four_by_two, c(NaN, 1)),
       error = positive_msg),
  list(what = "sizes as numbers in character", call = function()
         chimult(four_by_two, c("1", "1")), value = four_by_two_result),
  list(what = "a word as a size", call = function() chimult(four_by_two, c("a", "1")),
       warning = TRUE, error = positive_msg),
  list(what = "fractional sizes (truncated)", call = function()
         chimult(four_by_two, c(1.9, 1.2)), value = four_by_two_result),
  list(what = "logical sizes", call = function() chimult(four_by_two, c(TRUE, TRUE)),
       value = four_by_two_result),
  list(what = "a list of sizes", call = function() chimult(four_by_two, list(1, 1)),
       value = four_by_two_result),
  list(what = "a function as 'D'", call = function() chimult(four_by_two, sum),
       r_error = TRUE),
  list(what = "an environment as 'D'", call = function() chimult(four_by_two, globalenv()),
       r_error = TRUE),
  list(what = "NULL as 'D' with columns", call = function() chimult(four_by_two, NULL),
       error = sum_msg),
  list(what = "sizes longer than the columns", call = function()
         chimult(four_by_two, c(1, 1, 1)), error = sum_msg),
  list(what = "a negative size summing right", call = function()
         chimult(four_by_two, c(-1, 3)), error = positive_msg),
  list(what = "a zero size", call = function() chimult(four_by_two, c(0, 2)),
       error = positive_msg)
)

# The user functions check types themselves, with messages naming the
# argument, and pass the routines' own messages through. Their values are
# compared with the routines' on the same data.
chiplot_values <- function(res) list(lambda = res$lambda, chi = res$chi, index = res$index)
chimult_values <- function(res) as.vector(res)
x_vector_msg <- function(what) sprintf("'x' must be a numeric vector, not %s.", what)
x_pair_msg <- function(what) sprintf(
  "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not %s.", what)
X_msg <- function(what) sprintf("'X' must be a numeric matrix or data frame, not %s.", what)
D_msg <- function(what) sprintf("'D' must be a numeric vector of block sizes, not %s.", what)

user_function_cases <- list(
  list(what = "chiplot(NULL)", call = function() chiplot(NULL), error = x_pair_msg("NULL")),
  list(what = "chiplot(NULL, y)", call = function() chiplot(NULL, 1:3),
       error = x_vector_msg("NULL")),
  list(what = "chiplot() of raw", call = function() chiplot(as.raw(1:5), 1:5),
       error = x_vector_msg("a raw vector")),
  list(what = "chiplot() of a function", call = function() chiplot(sum, 1:5),
       error = x_vector_msg("a function")),
  list(what = "chiplot() of a closure alone", call = function() chiplot(function(v) v),
       error = x_pair_msg("a function")),
  list(what = "chiplot() of an environment", call = function() chiplot(globalenv(), 1:3),
       error = x_vector_msg("an environment object")),
  list(what = "chiplot() of a symbol", call = function() chiplot(quote(a), 1:3),
       error = x_vector_msg("a symbol object")),
  list(what = "chiplot() of a 3-d array alone", call = function()
         chiplot(array(1:8, c(2, 2, 2))), error = x_pair_msg("an integer array")),
  list(what = "chiplot() of a 0-row matrix", call = function() chiplot(matrix(0, 0, 2)),
       error = two_pairs_msg),
  list(what = "chiplot() of a 0-row data frame", call = function()
         chiplot(data.frame(a = numeric(0), b = numeric(0))), error = two_pairs_msg),
  list(what = "chiplot() of lengths that differ", call = function() chiplot(1:4, 1:5),
       error = same_length_msg),
  list(what = "chiplot() of all NA", call = function() chiplot(rep(NA, 5), 1:5),
       error = two_pairs_msg),
  list(what = "chiplot() of all NA, passed on", call = function()
         chiplot(rep(NA, 5), 1:5, na.action = na.pass),
       warning = "'x' has only missing values", values_of = chiplot_values,
       value = empty),
  list(what = "chiplot() of all NaN", call = function()
         chiplot(rep(NaN, 6), rep(NaN, 6), na.action = "na.pass"),
       warning = "'x' and 'y' have only missing values", values_of = chiplot_values,
       value = empty),
  list(what = "chiplot() of infinities", call = function()
         chiplot(c(-Inf, 1, 2, 3, Inf), c(1, 2, 3, Inf, 5)),
       values_of = chiplot_values, value = one_to_five),
  list(what = "chimult() of raw", call = function() chimult_user(matrix(as.raw(1:4), 2)),
       error = X_msg("a raw matrix")),
  list(what = "chimult() of complex", call = function() chimult_user(matrix(1i, 2, 2)),
       error = X_msg("a complex matrix")),
  list(what = "chimult() of a function", call = function() chimult_user(sum),
       error = X_msg("a function")),
  list(what = "chimult() of an environment", call = function() chimult_user(globalenv()),
       error = X_msg("an environment object")),
  list(what = "chimult() of a factor", call = function() chimult_user(factor(1:4)),
       error = X_msg("a factor")),
  list(what = "chimult() of 0 rows", call = function() chimult_user(matrix(0, 0, 2)),
       values_of = chimult_values, value = numeric(0)),
  list(what = "chimult() of 0 columns", call = function() chimult_user(matrix(0, 3, 0)),
       values_of = chimult_values, value = rep(-Inf, 3)),
  list(what = "chimult() of an empty data frame", call = function() chimult_user(data.frame()),
       values_of = chimult_values, value = numeric(0)),
  list(what = "chimult() of all NA", call = function() chimult_user(matrix(NA_real_, 4, 2)),
       values_of = chimult_values, value = rep(NA_real_, 4)),
  list(what = "chimult() of all NA, passed on", call = function()
         chimult_user(matrix(NA_real_, 4, 2), na.action = na.pass),
       warning = "columns '1' and '2' of 'X' have only missing values",
       values_of = chimult_values, value = reference_chimult(matrix(NA_real_, 4, 2), c(1, 1))),
  list(what = "chimult() of infinities", call = function()
         chimult_user(matrix(c(-Inf, Inf, 1, 0, 2, Inf, -Inf, 2, -1, 0.5), 5)),
       values_of = chimult_values,
       value = reference_chimult(matrix(c(-Inf, Inf, 1, 0, 2, Inf, -Inf, 2, -1, 0.5), 5), c(1, 1))),
  list(what = "chimult() with NULL as 'D'", call = function() chimult_user(four_by_two, NULL),
       error = D_msg("NULL")),
  list(what = "chimult() with a function as 'D'", call = function() chimult_user(four_by_two, sum),
       error = D_msg("a function")),
  list(what = "chimult() with a list as 'D'", call = function() chimult_user(four_by_two, list(1, 1)),
       error = D_msg("a list")),
  list(what = "chimult() with NaN in 'D'", call = function() chimult_user(four_by_two, c(NaN, 2)),
       error = "'D' must not contain missing values."),
  list(what = "chimult() with -Inf as 'D'", call = function() chimult_user(four_by_two, -Inf),
       error = "'D' must hold block sizes within R's integer range."),
  list(what = "chimult() with .Machine$integer.max twice", call = function()
         chimult_user(four_by_two, rep(.Machine$integer.max, 2)),
       error = "'D' must sum to the number of columns of 'X', 2; these sizes sum to 4294967294."),
  list(what = "chimult() with no sizes", call = function() chimult_user(four_by_two, numeric(0)),
       error = "'D' must sum to the number of columns of 'X', 2; these sizes sum to 0."),
  list(what = "chimult() with more sizes than columns, very many", call = function()
         chimult_user(four_by_two, 1:2^31),
       error = "'D' must hold at most one block size per column of 'X', 2; it holds 2147483648."),
  list(what = "chiplot() of a tail not named", call = function() chiplot(1:5, 5:1, tail = "a"),
       error = "'tail' must be \"none\", \"upper\" or \"lower\"."),
  list(what = "chiplot() with very many row numbers as 'subset'", call = function()
         chiplot(~ Murder + Assault, USArrests, subset = 1:2^31),
       error = "'subset' must be a logical vector with one value per row, or row numbers"),
  list(what = "chipairs() of a matrix without columns", call = function() chipairs(matrix(0, 5, 0)),
       error = "'data' must have at least two columns to pair; it has 0."),
  list(what = "chipairs() of a one-column matrix", call = function() chipairs(matrix(0, 5, 1)),
       error = "'data' must have at least two columns to pair; it has 1.")
)

test_that("C_chivals2 answers hostile input with a message, R's error or a defined result", {
  for (case in bivariate_cases) check_case(case)
})

test_that("C_chimult answers hostile input with a message, R's error or a defined result", {
  for (case in multivariate_cases) {
    # A conversion warning that comes before the routine's own message.
    if (isTRUE(case$warning) && !is.null(case$error)) {
      expect_warning(expect_error(case$call(), case$error, fixed = TRUE, info = case$what),
                     info = case$what)
    } else {
      check_case(case)
    }
  }
})

test_that("the user functions answer hostile input with their messages or a defined result", {
  for (case in user_function_cases) check_case(case)
})

test_that("hostile calls leave their arguments unchanged", {
  X <- four_by_two
  X_copy <- X + 0
  D <- c(1L, 1L)
  chimult(X, D)
  expect_identical(X, X_copy)
  expect_identical(D, c(1L, 1L))
  x <- c(3, NaN, -Inf, 1, 2)
  chivals2(x, x)
  expect_identical(x, c(3, NaN, -Inf, 1, 2))
})

# Calls the hostile harness (tools/hostile-harness.R, `make hostile`) found
# answered with an error of R's or with a value: each must now stop with
# the package's classed error. Objects damaged by hand as a user might.
set.seed(3)
hx <- rnorm(30)
hy <- hx + rnorm(30)
hdat <- data.frame(a = hx, b = hy, c = rnorm(30), d = rnorm(30))
hcp <- chiplot(hx, hy)
hcm <- chimult_user(as.matrix(hdat[1:3]))
hband <- chiplot_band(30, B = 20)
htest <- chiplot_test(hx, hy, B = 19)
hmtest <- chimult_test(as.matrix(hdat[1:3]), B = 19)
hpairs <- chipairs(hdat[1:3])
hscp <- summary(hcp)
hscm <- summary(hcm)
with_element <- function(x, name, value) {
  x[name] <- list(value)
  x
}
a_number_as <- function(class) structure(1, class = class)

harness_cases <- list(
  # Sizes refused before anything is allocated.
  list(what = "a band of 2^31 - 1 observations", call = function()
         chiplot_band(2^31 - 1, B = 20), class = "brenzel_error_input"),
  list(what = "2^31 levels for summary()", call = function()
         summary(hcp, level = seq_len(2^31)), class = "brenzel_error_input"),
  list(what = "2^31 levels for a band", call = function()
         chiplot_band(30, B = 20, level = seq_len(2^31)), class = "brenzel_error_input"),
  list(what = "2^31 levels for chimult_test()", call = function()
         chimult_test(as.matrix(hdat[1:3]), B = 19, level = seq_len(2^31)),
       class = "brenzel_error_input"),
  # 'digits' of format() of a summary.
  list(what = "format() of a summary with digits 0", call = function() format(hscm, digits = 0),
       class = "brenzel_error_input"),
  list(what = "format() of a summary with digits NULL", call = function() format(hscm, digits = NULL),
       class = "brenzel_error_input"),
  list(what = "format() of a summary with two digits", call = function() format(hscm, digits = 1:2),
       class = "brenzel_error_input"),
  # Formulas with terms that are not variables.
  list(what = "chiplot() of ~ a + b^2", call = function() chiplot(~ a + b^2, data = hdat),
       class = "brenzel_error_input"),
  list(what = "kplot() of ~ a + -b", call = function() kplot(~ a + -b, data = hdat),
       class = "brenzel_error_input"),
  list(what = "chiplot_test() of ~ a + (b)", call = function()
         chiplot_test(~ a + (b), data = hdat, B = 19), class = "brenzel_error_input"),
  list(what = "chimult() of ~ a - b | c", call = function() chimult_user(~ a - b | c, data = hdat),
       class = "brenzel_error_input"),
  list(what = "chimult() of ~ a * b | c", call = function() chimult_user(~ a * b | c, data = hdat),
       class = "brenzel_error_input"),
  list(what = "chimult() of ~ (a + b) | c", call = function() chimult_user(~ (a + b) | c, data = hdat),
       class = "brenzel_error_input"),
  list(what = "chimult_test() of ~ a | b & c", call = function()
         chimult_test(~ a | b & c, data = hdat, B = 19), class = "brenzel_error_input"),
  list(what = "chimult() of ~ a + b - 1 | c", call = function()
         chimult_user(~ a + b - 1 | c, data = hdat), class = "brenzel_error_input"),
  # Indices and names that do not fit.
  list(what = "a chi-plot's column that does not exist", call = function() hcp[, "nope"],
       class = "brenzel_error_input"),
  list(what = "as.data.frame() of a chimult with three names", call = function()
         as.data.frame(hcm, nm = 1:3), class = "brenzel_error_input"),
  # Damaged bands where a band is used.
  list(what = "summary() with a number as band", call = function()
         summary(hcp, band = a_number_as("chiplot_band")), class = "brenzel_error_damaged"),
  list(what = "plot() with a number as band", call = function()
         plot(hcp, band = a_number_as("chiplot_band")), class = "brenzel_error_damaged"),
  list(what = "chipairs() with a number as band", call = function()
         chipairs(hdat[1:3], band = a_number_as("chiplot_band")), class = "brenzel_error_damaged"),
  list(what = "a band with n = 2^31", call = function()
         print(structure(hband, n = 2^31)), class = "brenzel_error_damaged"),
  # Damaged tests and matrices of chi-plots.
  list(what = "a test without its method", call = function()
         generics::tidy(with_element(htest, "method", NULL)), class = "brenzel_error_damaged"),
  list(what = "a test of an unknown null", call = function()
         print(with_element(htest, "null", "bogus")), class = "brenzel_error_damaged"),
  list(what = "a block test with a crossed envelope", call = function() {
         test <- hmtest
         test$envelope$lower <- test$envelope$upper + 1
         plot(test)
       }, class = "brenzel_error_damaged"),
  list(what = "a chi-plot matrix of level 2", call = function()
         generics::glance(with_element(hpairs, "level", 2)), class = "brenzel_error_damaged"),
  list(what = "a chi-plot matrix with an unknown band", call = function()
         generics::tidy(with_element(hpairs, "band", "bogus")), class = "brenzel_error_damaged"),
  # Damaged summaries.
  list(what = "a chi-plot summary with more points outside than kept", call = function() {
         s <- hscp
         s$band$outside <- 999L
         print(s)
       }, class = "brenzel_error_damaged"),
  list(what = "a chi-plot summary with a negative count", call = function()
         print(with_element(hscp, "n", -1L)), class = "brenzel_error_damaged"),
  list(what = "a chi-plot summary without its band", call = function()
         print(with_element(hscp, "band", NULL)), class = "brenzel_error_damaged"),
  list(what = "a chi-plot summary of an unknown tail", call = function()
         print(with_element(hscp, "tail", "bogus")), class = "brenzel_error_damaged"),
  list(what = "a number as a chi-plot summary", call = function()
         print(a_number_as("summary.chiplot")), class = "brenzel_error_damaged"),
  list(what = "a block summary without its blocks", call = function()
         print(with_element(hscm, "D", NULL)), class = "brenzel_error_damaged"),
  list(what = "a block summary with more finite values than values", call = function()
         format(with_element(hscm, "finite", 999L)), class = "brenzel_error_damaged"),
  list(what = "a block summary with text quantiles", call = function()
         format(with_element(hscm, "quantiles", letters)), class = "brenzel_error_damaged"),
  list(what = "a number as a block summary", call = function()
         format(a_number_as("summary.chimult")), class = "brenzel_error_damaged")
)

test_that("a chi-plot matrix with its band named in short stays sound", {
  expect_s3_class(generics::glance(chipairs(hdat[1:3], band = "Fisher")), "data.frame")
})

test_that("the calls the hostile harness caught stop with the package's classed errors", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in harness_cases) {
    expect_error(case$call(), class = case$class, info = case$what)
  }
})

test_that("the messages for oversized, odd-formula and damaged-summary calls read well", {
  expect_snapshot(error = TRUE, {
    chiplot_band(2^31 - 1, B = 20)
    summary(hcp, level = seq_len(2^31))
    chimult_user(~ a - b | c, data = hdat)
    chiplot(~ a + b^2, data = hdat)
    print(with_element(hscp, "tail", "bogus"))
    format(with_element(hscm, "finite", 999L))
    hcp[, "nope"]
  })
})
