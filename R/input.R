# Checking and shaping of the user's input: the variables of a pair, the
# matrix and blocks of the multivariate statistic, their labels, and
# na.action with the map of the remaining rows back to the data as passed.
# Everything here only calls down (into utils.R), never up into a feature
# file, so the path of 'x' from a user function to the routine only goes
# down.

# TRUE for the kinds of vector the routines convert to double without loss
# of meaning: double, integer and logical. Factors, characters, lists and
# classed objects such as dates are excluded (is.numeric() is FALSE for
# them), because the routines would turn them into codes or NA with only a
# warning. A classed vector that calls itself numeric passes, and
# as_numbers() converts it.
is_plain_numeric <- function(x) {
  is.numeric(x) || is.logical(x)
}

# A vector or matrix that passed is_plain_numeric(), as the numbers the
# routines should see. The routines read the stored values and ignore a
# class, so a classed object goes through its own as.double() method first:
# its author may store something other than the numbers it stands for (a
# reversed scale, a 64-bit integer in the bits of a double). Dimensions and
# their names stay.
as_numbers <- function(v, arg, call) {
  if (!is.object(v)) return(v)
  values <- tryCatch(as.double(v), error = function(e) NULL)
  if (!is.double(values) || length(values) != length(v)) {
    stop_for_call(sprintf(paste(
      "'%s' must convert to one number per element with as.double(), but",
      "as.double() of an object of class '%s' does not."),
      arg, class(v)[1L]), call)
  }
  attributes(values) <- NULL
  dim(values) <- dim(v)
  dimnames(values) <- dimnames(v)
  values
}

# The routines count observations in R's integers; a longer vector gets a
# message that names the argument rather than R's "long vectors not
# supported yet".
check_observation_count <- function(v, arg, call) {
  if (length(v) > .Machine$integer.max) {
    stop_for_call(sprintf(paste(
      "'%s' has %.0f observations, more than the 2^31 - 1 = %d that the",
      "computation can count."), arg, as.double(length(v)),
      .Machine$integer.max), call)
  }
}

# Names of the columns of a data frame that are not plain numeric, each with
# what it is, as "'Species' (a factor)".
non_numeric_columns <- function(df) {
  bad <- !vapply(df, is_plain_numeric, logical(1L))
  if (!any(bad)) return(character(0))
  names <- names(df)
  if (is.null(names)) names <- paste0("V", seq_along(df))
  sprintf("'%s' (%s)", names[bad], vapply(df[bad], describe_object, ""))
}

# "column 'a' (a factor) is not" or "columns 'a' (...) and 'b' (...) are
# not", for the end of a message.
describe_columns <- function(bad) {
  if (length(bad) == 1L) return(sprintf("column %s is not", bad))
  sprintf("columns %s are not", join_words(bad))
}

# The two variables of chiplot(), its test and kplot() as the statistic gets
# them: `x` and `y`, or the two columns of `x`, checked, converted and passed
# through `na.action`. Returns the two vectors, their names (deparsed from
# the call for plain vectors), `rows`, the row numbers of the data as passed
# that remain, and `n_rows`, the number of rows passed. A variable that
# cannot order the observations gets a warning saying `consequence`.
variable_pair <- function(x, y, x_label, y_label, na.action, consequence,
                          call) {
  if (is.null(y)) {
    pair <- two_columns(x, x_label, call)
    labels <- pair$names
    owner <- "of 'x'"
  } else {
    pair <- list(x = one_variable(x, "x", call),
                 y = one_variable(y, "y", call),
                 names = c(x_label, y_label))
    labels <- c("x", "y")
    owner <- NULL
  }
  # Checked before na.action could hide the mismatch.
  if (length(pair$x) != length(pair$y)) {
    stop_for_call(sprintf(
      "'x' and 'y' must have the same length; they have %d and %d values.",
      length(pair$x), length(pair$y)), call)
  }
  complete_pair(pair, labels, owner, na.action, consequence, call)
}

# A pair of vectors of one length passed through `na.action`, with `rows`
# and `n_rows` as variable_pair() describes them, and a warning for a
# variable that cannot order the observations (`labels` name the variables
# in it, as columns of `owner` unless that is NULL).
complete_pair <- function(pair, labels, owner, na.action, consequence, call) {
  complete <- apply_na_action(data.frame(x = unname(pair$x), y = unname(pair$y)),
                              na.action, call)
  pair$x <- complete$data$x
  pair$y <- complete$data$y
  pair$rows <- complete$rows
  pair$n_rows <- complete$n_rows
  warn_constant_variables(list(pair$x, pair$y), labels, owner, consequence,
                          call)
  pair
}

# The pair named by a one-sided formula, `~ a + b`, as variable_pair()
# returns it, for the formula methods of chiplot(), its test and kplot(),
# in the way of cor.test(): the variables are looked up in `data` (a data
# frame, or NULL) and then in the formula's environment; `subset` is the
# unevaluated expression (substitute(subset) in the method, the empty
# symbol when missing) that picks rows of `data`, evaluated there too; and
# `rows` gives rows of `data` whatever `subset` and `na.action` leave out.
# The names are the terms as written ("Murder", "log(Assault)").
#
# A method calls it as
#   formula_pair(formula, data, substitute(subset), na.action, consequence,
#                call)
# with `call` the user's call (see user_call()).
formula_pair <- function(formula, data, subset, na.action, consequence,
                         call) {
  terms <- pair_terms(formula, call)
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  if (!is.null(data) && !is.data.frame(data)) {
    stop_for_call(sprintf("'data' must be a data frame, not %s.",
                          describe_object(data)), call)
  }
  labels <- vapply(terms, label_of, "")
  values <- lapply(1:2, function(k) {
    tryCatch(eval(terms[[k]], data, env), error = function(e) {
      stop_for_call(sprintf(paste(
        "'formula' names '%s', which is not a column of 'data' nor found",
        "from the formula's environment: %s"), labels[k],
        conditionMessage(e)), call)
    })
  })
  for (k in 1:2) {
    values[[k]] <- formula_variable(values[[k]], labels[k], call)
  }
  n_rows <- if (is.null(data)) length(values[[1L]]) else nrow(data)
  lengths <- lengths(values)
  if (any(lengths != n_rows)) {
    stop_for_call(sprintf(
      "'formula' must name variables with one value per row%s; %s has %d and %s %d.",
      if (is.null(data)) "" else " of 'data'", sprintf("'%s'", labels[1L]),
      lengths[1L], sprintf("'%s'", labels[2L]), lengths[2L]), call)
  }
  chosen <- subset_rows(subset, data, env, n_rows, call)
  pair <- list(x = values[[1L]][chosen], y = values[[2L]][chosen],
               names = labels)
  pair <- complete_pair(pair, labels, NULL, na.action, consequence, call)
  pair$rows <- chosen[pair$rows]
  pair$n_rows <- n_rows
  pair
}

# The two variables of a one-sided formula `~ a + b`, as expressions.
pair_terms <- function(formula, call) {
  if (!inherits(formula, "formula")) {
    stop_for_call(sprintf("'formula' must be a formula such as ~ a + b, not %s.",
                          describe_object(formula)), call)
  }
  if (length(formula) == 3L) {
    stop_for_call(sprintf(paste(
      "'formula' must be one-sided, ~ %s + %s: the two variables are",
      "treated alike, so neither is a response."),
      label_of(formula[[2L]]), label_of(formula[[3L]])), call)
  }
  terms <- split_sum(formula[[2L]])
  check_formula_terms(terms, "~ a + b", call)
  if (length(terms) != 2L || anyDuplicated(vapply(terms, label_of, ""))) {
    stop_for_call(sprintf(
      "'formula' must name two different variables, such as ~ a + b; it names %d.",
      if (anyDuplicated(vapply(terms, label_of, ""))) 1L else length(terms)),
      call)
  }
  terms
}

# The matrix and block sizes named by a one-sided formula whose blocks are
# separated by `|`: `~ a + b | c + d` is two blocks of two columns. Each
# term is a numeric vector or matrix looked up in `data` and then in the
# formula's environment (a matrix counts as its columns); `subset` picks
# rows of `data`, as for formula_pair(). Returns `X`, with the terms as
# column names and the rows named by the row names of `data` (or, when
# `subset` leaves rows out of data without row names, by their numbers),
# and `D`.
formula_blocks <- function(formula, data, subset, call) {
  if (!inherits(formula, "formula") || length(formula) != 2L) {
    stop_for_call(paste(
      "'formula' must be a one-sided formula with the blocks separated by",
      "'|', such as ~ a + b | c + d."), call)
  }
  if (!is.null(data) && !is.data.frame(data)) {
    stop_for_call(sprintf("'data' must be a data frame, not %s.",
                          describe_object(data)), call)
  }
  env <- environment(formula)
  blocks <- lapply(split_on(formula[[2L]], "|"), split_on, "+")
  terms <- unlist(blocks, recursive = FALSE)
  labels <- vapply(terms, label_of, "")
  # '|' separates blocks only at the top: inside a term, (a | b) would be
  # evaluated as R's logical or.
  nested <- vapply(terms, function(term) "|" %in% all.names(term), NA)
  if (any(nested)) {
    stop_for_call(sprintf(paste(
      "'formula' must separate blocks with '|' between terms, not inside",
      "one: '%s' is no variable. Write ~ a + b | c + d."),
      labels[which(nested)[1L]]), call)
  }
  check_formula_terms(terms, "~ a + b | c + d", call)
  if (anyDuplicated(labels)) {
    stop_for_call(sprintf("'formula' must name each variable once; '%s' comes twice.",
                          labels[anyDuplicated(labels)]), call)
  }
  values <- lapply(seq_along(terms), function(k) {
    value <- tryCatch(eval(terms[[k]], data, env), error = function(e) {
      stop_for_call(sprintf(paste(
        "'formula' names '%s', which is not a column of 'data' nor found",
        "from the formula's environment: %s"), labels[k],
        conditionMessage(e)), call)
    })
    dims <- dim(value)
    if (!is_plain_numeric(value) || (!is.null(dims) && length(dims) != 2L)) {
      stop_for_call(sprintf(
        "'formula' must name numeric variables or matrices, but '%s' is %s.",
        labels[k], describe_object(value)), call)
    }
    as_numbers(value, labels[k], call)
  })
  n_rows <- if (is.null(data)) NROW(values[[1L]]) else nrow(data)
  heights <- vapply(values, NROW, 1L)
  if (any(heights != n_rows)) {
    wrong <- which(heights != n_rows)[1L]
    stop_for_call(sprintf(
      "'formula' must name variables with one value per row%s, %d; '%s' has %d.",
      if (is.null(data)) "" else " of 'data'", n_rows, labels[wrong],
      heights[wrong]), call)
  }
  columns <- lapply(seq_along(values), function(k) {
    column <- as.matrix(values[[k]])
    colnames(column) <- if (ncol(column) == 1L) {
      labels[k]
    } else if (!is.null(colnames(values[[k]]))) {
      paste0(labels[k], colnames(values[[k]]))
    } else {
      sprintf("%s[, %d]", labels[k], seq_len(ncol(column)))
    }
    column
  })
  X <- do.call(cbind, columns)
  chosen <- subset_rows(subset, data, env, n_rows, call)
  row_names <- if (!is.null(data) && .row_names_info(data) > 0L) {
    row.names(data)[chosen]
  } else if (length(chosen) < n_rows) {
    as.character(chosen)
  }
  X <- X[chosen, , drop = FALSE]
  rownames(X) <- row_names
  widths <- vapply(columns, ncol, 1L)
  block_of_term <- rep(seq_along(blocks), lengths(blocks))
  list(X = X, D = as.integer(tapply(widths, block_of_term, sum)))
}

# The operands of a chain of one binary operator, a + b + c or a | b | c,
# as expressions in order; anything else is one operand.
# Operators that mean something else in a model formula than in R code
# (a - b, a * b, a:b, b^2, (a + b), . or 0), and R's logical ones: a term
# made of one of them would be evaluated as R arithmetic, not read as the
# formula it looks like. A term is a variable, a function of variables
# such as log(a) or I(a * b), or an element such as d$a.
formula_operators <- c("+", "-", "*", "/", ":", "^", "|", "||", "&", "&&",
                       "(", "%in%", "~", "!", "==", "!=", "<", ">", "<=",
                       ">=")

check_formula_terms <- function(terms, form, call) {
  odd <- vapply(terms, function(term) {
    if (is.name(term)) return(identical(term, as.name(".")))
    if (!is.call(term)) return(TRUE)
    head <- term[[1L]]
    is.name(head) && as.character(head) %in% formula_operators
  }, NA)
  if (any(odd)) {
    term <- terms[[which(odd)[1L]]]
    remedy <- if (is.call(term) && !identical(term[[1L]], as.name("("))) {
      sprintf(" (I(%s) computes it)", label_of(term))
    } else ""
    stop_for_call(sprintf(paste(
      "'formula' must have terms that are variables or functions of them,",
      "such as %s or log(a); '%s' is not one%s."), form, label_of(term),
      remedy), call)
  }
}

split_on <- function(expr, operator) {
  if (is.call(expr) && identical(expr[[1L]], as.name(operator)) &&
      length(expr) == 3L) {
    return(c(split_on(expr[[2L]], operator), split_on(expr[[3L]], operator)))
  }
  list(expr)
}

# The terms of a sum a + b + c, as expressions; anything else is one term.
split_sum <- function(expr) split_on(expr, "+")

# One variable named in a formula: a numeric, integer or logical vector, or
# a one-column matrix of those.
formula_variable <- function(v, label, call) {
  dims <- dim(v)
  if (!is_plain_numeric(v) ||
      (!is.null(dims) && (length(dims) != 2L || dims[2L] != 1L))) {
    stop_for_call(sprintf(
      "'formula' must name numeric variables, but '%s' is %s.", label,
      describe_object(v)), call)
  }
  check_observation_count(v, label, call)
  as.vector(as_numbers(v, label, call))
}

# The rows of the data that `subset` (an unevaluated expression, evaluated
# in `data` and then `env`) picks, in increasing order: a logical vector
# with one value per row (NA counting as FALSE, as for subset()), or row
# numbers, positive or negative, each at most once.
subset_rows <- function(subset, data, env, n_rows, call) {
  all_rows <- seq_len(n_rows)
  if (missing(subset) || is.null(subset) ||
      (is.symbol(subset) && !nzchar(as.character(subset)))) {
    return(all_rows)
  }
  chosen <- tryCatch(eval(subset, data, env), error = function(e) {
    abort_brenzel(sprintf("'subset' could not be evaluated in 'data': %s",
                          conditionMessage(e)), call, parent = e)
  })
  message <- paste(
    "'subset' must be a logical vector with one value per row, or row",
    "numbers, each at most once, such as 1:10 or -1.")
  if (is.logical(chosen) && !is.object(chosen)) {
    if (length(chosen) != n_rows) stop_for_call(message, call)
    return(which(chosen))
  }
  # More row numbers than rows cannot be distinct ones; refused before
  # anything is computed on a vector that could be very long.
  if (!is.numeric(chosen) || is.object(chosen) || length(chosen) > n_rows ||
      anyNA(chosen) ||
      any(chosen != trunc(chosen)) || any(abs(chosen) > n_rows) ||
      (any(chosen < 0) && any(chosen > 0)) || anyDuplicated(chosen)) {
    stop_for_call(message, call)
  }
  sort(all_rows[chosen])
}

# The user's `na.action` (a function such as na.omit, or its name) applied
# to `data`, a matrix or data frame whose rows are observations. Returns the
# data the routine gets, without the "na.action" record, and `rows`, the
# row numbers of the data as passed that remain, so that results can be
# given back by row. `excluded` is TRUE for na.exclude(), whose removed rows
# get NA in results that have one value per row.
#
# The rows that remain are read from what na.action returns, not assumed:
# the data go in with their row numbers as row names, and the row names
# that come back say which rows are left and in what order. A function that
# drops the row names is read from its "na.action" record (as R's own
# na.omit() of a plain vector leaves it) and its values are checked against
# the rows it names. Anything that is not a subset of the rows, each at most
# once, is refused. A subset in another order is accepted and put back in
# the order of the data: the statistics do not depend on the order of the
# observations, and results given back by row stay where they belong.
apply_na_action <- function(data, na.action, call) {
  action <- na_action_function(na.action, call)
  n_rows <- NROW(data)
  result <- tryCatch(action(with_row_numbers(data)), error = function(e) {
    # The data too large to copy is the memory's limit, not na.action's.
    if (grepl("^cannot allocate", conditionMessage(e))) {
      abort_brenzel(sprintf(paste(
        "The data (%s rows) do not fit in the memory this R process may use:",
        "%s, while dropping incomplete rows."), format(n_rows, big.mark = ","),
        conditionMessage(e)), call, class = "brenzel_error_memory", parent = e)
    }
    abort_brenzel(sprintf(
      "'na.action' refused the data: %s (na.omit drops incomplete rows).",
      conditionMessage(e)), call, class = "brenzel_error_data", parent = e)
  })
  removed <- attr(result, "na.action", exact = TRUE)
  rows <- remaining_rows(result, data, removed, call)
  if (is.unsorted(rows)) {
    in_order <- order(rows)
    result <- result[in_order, , drop = FALSE]
    rows <- rows[in_order]
  }
  attr(result, "na.action") <- NULL
  list(data = without_row_names(result), rows = rows, n_rows = n_rows,
       excluded = inherits(removed, "exclude"))
}

# `data` with its row numbers as row names: integer ones for a data frame
# (no strings to make), "1", "2", ... for a matrix.
with_row_numbers <- function(data) {
  if (is.data.frame(data)) {
    row.names(data) <- NULL
    return(data)
  }
  rownames(data) <- seq_len(nrow(data))
  data
}

# The row numbers of `data` that `result` holds, in the order it holds them.
remaining_rows <- function(result, data, removed, call) {
  n_rows <- NROW(data)
  refuse <- function() {
    stop_for_call(paste(
      "'na.action' must return the rows of the data it keeps, each once,",
      "with their row names or with the removed rows recorded in its",
      "\"na.action\" attribute, as na.omit() does."), call)
  }
  if (!(is.data.frame(result) || is.matrix(result)) ||
      NCOL(result) != NCOL(data) || NROW(result) > n_rows) {
    refuse()
  }
  rows <- row_numbers_of(result)
  if (is.null(rows)) {
    # No row names to go by: the "na.action" record, or nothing removed.
    rows <- seq_len(n_rows)
    if (length(removed)) {
      if (!is.numeric(removed) || anyNA(removed) || anyDuplicated(removed) ||
          !all(removed %in% rows)) {
        refuse()
      }
      rows <- rows[-removed]
    }
    if (length(rows) != NROW(result)) refuse()
    kept <- if (length(removed)) data[rows, , drop = FALSE] else data
    if (!same_values(result, kept)) refuse()
    return(rows)
  }
  if (anyNA(rows) || anyDuplicated(rows) || any(rows < 1L | rows > n_rows)) {
    refuse()
  }
  rows
}

# The row numbers that with_row_numbers() gave, as na.action returned them;
# NULL when it returned none (automatic row names of a data frame are
# none: they number the rows returned, not the rows given).
row_numbers_of <- function(result) {
  if (is.data.frame(result)) {
    if (.row_names_info(result) < 0L) return(NULL)
    names <- attr(result, "row.names")
    # Stored integer row names are the numbers themselves (na.omit() keeps
    # them so); turning a million of them into text to compare would cost
    # most of a large call.
    if (is.integer(names)) return(names)
  } else {
    names <- rownames(result)
    if (is.null(names)) return(NULL)
  }
  numbers <- suppressWarnings(as.integer(names))
  if (anyNA(numbers) || any(as.character(numbers) != names)) return(NA_integer_)
  numbers
}

# TRUE when two data frames or matrices hold the same values, whatever
# their names.
same_values <- function(a, b) {
  if (is.data.frame(a)) a <- lapply(a, as.vector) else a <- as.vector(a)
  if (is.data.frame(b)) b <- lapply(b, as.vector) else b <- as.vector(b)
  identical(unname(a), unname(b))
}

# The data after na.action without the row numbers it was given.
without_row_names <- function(result) {
  if (is.data.frame(result)) {
    row.names(result) <- NULL
  } else {
    rownames(result) <- NULL
  }
  result
}

na_action_function <- function(na.action, call) {
  if (is.character(na.action) && length(na.action) == 1L && !is.na(na.action)) {
    found <- get0(na.action, mode = "function")
    if (!is.null(found)) return(found)
  }
  if (!is.function(na.action)) {
    stop_for_call(sprintf(
      "'na.action' must be a function such as na.omit, or its name, not %s.",
      describe_object(na.action)), call)
  }
  na.action
}

# Warns about the variables that cannot order the observations: constant,
# or without any value. Such a variable ties every observation with every
# other, so whatever is computed from it says nothing about dependence.
# `columns` is a list of the variables, `names` their names, `owner` the
# argument they are columns of (NULL when they are arguments themselves),
# and `consequence` what it means for the result at hand.
warn_constant_variables <- function(columns, names, owner, consequence,
                                    call) {
  kind <- vapply(columns, function(values) {
    if (length(values) < 2L) return("")
    # min() and max() allocate nothing, the comparisons below four copies
    # (a tenth of kplot() at n = 10^6).
    if (!anyNA(values)) {
      return(if (min(values) == max(values)) "is constant" else "")
    }
    present <- values[!is.na(values)]
    if (!length(present)) return("has only missing values")
    if (all(present == present[1L])) "is constant" else ""
  }, "")
  for (what in c("is constant", "has only missing values")) {
    hit <- names[kind == what]
    if (!length(hit)) next
    several <- length(hit) > 1L
    subject <- join_words(sprintf("'%s'", hit))
    if (!is.null(owner)) {
      subject <- sprintf("%s %s %s", if (several) "columns" else "column",
                         subject, owner)
    }
    if (several) what <- sub("^has", "have", sub("^is", "are", what))
    warn_brenzel(sprintf("%s %s, %s.", subject, what, consequence), call,
                 class = "brenzel_warning_constant")
  }
}

# The call of a method of a user function as the user wrote it, with the
# generic's name: "chiplot(x, y)" rather than "chiplot.default(x, y)", for
# the messages.
user_call <- function(generic, call = sys.call(-1L)) {
  call[[1L]] <- as.name(generic)
  call
}

label_of <- function(expr) {
  paste(deparse(expr, width.cutoff = 500L), collapse = " ")
}

# The label of a data argument, from the expression the user wrote: a name,
# or a call that reads as one short line ("faithful$waiting", "log(x)").
# Data passed as values (do.call(chiplot, list(x, y))) or a long
# expression would put the data or a paragraph into every header and
# title, so those are called `fallback` ("x", "y") instead.
data_label <- function(expr, fallback) {
  if (is.name(expr)) return(as.character(expr))
  if (is.call(expr)) {
    text <- deparse(expr, width.cutoff = 500L, nlines = 2L)
    if (length(text) == 1L && nchar(text) <= 60L) return(text)
  }
  fallback
}

# One variable given as `x` or `y`: a numeric, integer or logical vector, or
# a one-column matrix of those (as scale() returns), as the numbers the
# routine should see.
one_variable <- function(v, arg, call) {
  if (!is_plain_numeric(v)) {
    stop_for_call(sprintf("'%s' must be a numeric vector, not %s.", arg,
                          describe_object(v)), call)
  }
  check_observation_count(v, arg, call)
  dims <- dim(v)
  if (!is.null(dims) && (length(dims) != 2L || dims[2L] != 1L)) {
    stop_for_call(sprintf(
      "'%s' must be a numeric vector or a one-column matrix, not %s with dimensions %s.",
      arg, describe_object(v), paste(dims, collapse = " x ")), call)
  }
  as.vector(as_numbers(v, arg, call))
}

# Both variables given as the two columns of `x`.
two_columns <- function(x, label, call) {
  if (is.data.frame(x)) {
    widths <- vapply(x, NCOL, 1L)
    # A data frame whose one column is a two-column matrix holds the pair.
    if (length(x) == 1L && widths == 2L) {
      return(two_columns(x[[1L]], names(x), call))
    }
    if (length(x) != 2L || any(widths != 1L)) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this data frame has %d%s.",
        sum(widths),
        if (any(widths != 1L)) ", where a matrix column counts as one column per column of the matrix" else ""),
        call)
    }
    bad <- non_numeric_columns(x)
    if (length(bad)) {
      stop_for_call(sprintf("'x' must have numeric columns, but %s.",
                            describe_columns(bad)), call)
    }
    return(list(x = as.vector(as_numbers(x[[1L]], "x", call)),
                y = as.vector(as_numbers(x[[2L]], "x", call)),
                names = names(x)))
  }
  if (is.matrix(x) && is_plain_numeric(x)) {
    if (ncol(x) != 2L) {
      stop_for_call(sprintf(
        "'x' must have exactly two columns when 'y' is not given; this matrix has %d.",
        ncol(x)), call)
    }
    x <- as_numbers(x, "x", call)
    names <- colnames(x)
    if (is.null(names)) names <- paste0(label, c("[, 1]", "[, 2]"))
    return(list(x = x[, 1L], y = x[, 2L], names = names))
  }
  stop_for_call(sprintf(
    "'x' must be a two-column numeric matrix or data frame when 'y' is not given, not %s.",
    describe_object(x)), call)
}

# The matrix columns of a data frame, by name, with their widths; none for
# anything else.
matrix_columns <- function(X) {
  if (!is.data.frame(X)) return(integer(0))
  widths <- vapply(X, NCOL, 1L)
  widths[widths != 1L]
}

# "'m' counts as 3" or "'m' counts as 3 and 'p' as 2".
describe_wide_columns <- function(widths) {
  parts <- sprintf("'%s' as %d", names(widths), widths)
  parts[1L] <- sub(" as ", " counts as ", parts[1L], fixed = TRUE)
  join_words(parts)
}

# 'X' as a matrix the routine takes without silent conversion to NA or to
# factor codes, and classed columns or matrices as their as.double() gives
# them.
numeric_matrix <- function(X, call) {
  if (is.data.frame(X)) {
    bad <- non_numeric_columns(X)
    if (length(bad)) {
      stop_for_call(sprintf("'X' must have numeric columns, but %s.",
                            describe_columns(bad)), call)
    }
    X[] <- lapply(X, as_numbers, "X", call)
    return(as.matrix(X))
  }
  if (!is.matrix(X) || !is_plain_numeric(X)) {
    stop_for_call(sprintf("'X' must be a numeric matrix or data frame, not %s.",
                          describe_object(X)), call)
  }
  as_numbers(X, "X", call)
}

# 'D' as integer sizes. Whether they are positive and add up to ncol(X) is
# the routine's check; here only what its conversion to integer would
# otherwise hide: text, missing values and fractions, which it would turn
# into NA or truncate.
#
# With `n_columns`, more sizes than columns are refused first: positive
# sizes could not sum to the columns, and checking a very long 'D' would
# cost its length in memory.
block_sizes <- function(D, call, n_columns = NULL) {
  if (!is.numeric(D)) {
    stop_for_call(sprintf("'D' must be a numeric vector of block sizes, not %s.",
                          describe_object(D)), call)
  }
  if (!is.null(n_columns) && length(D) > n_columns) {
    stop_for_call(sprintf(
      "'D' must hold at most one block size per column of 'X', %d; it holds %.0f.",
      as.integer(n_columns), as.double(length(D))), call)
  }
  if (anyNA(D)) {
    stop_for_call("'D' must not contain missing values.", call)
  }
  if (any(is.finite(D) & D != trunc(D))) {
    stop_for_call("'D' must hold whole numbers of columns, such as c(2, 2).",
                  call)
  }
  if (any(abs(D) > .Machine$integer.max)) {
    stop_for_call("'D' must hold block sizes within R's integer range.", call)
  }
  as.integer(D)
}

# The block sizes against the columns they cut, checked here so that the
# message gives the numbers and the user's call.
check_block_sum <- function(D, n_columns, call) {
  if (any(D < 1L)) {
    stop_for_call(sprintf(
      "'D' must hold block sizes of at least 1 column; %s is not.",
      format(D[D < 1L][1L])), call)
  }
  if (sum(as.double(D)) != n_columns) {
    stop_for_call(sprintf(paste(
      "'D' must sum to the number of columns of 'X', %d; these sizes sum",
      "to %.0f."), as.integer(n_columns), sum(as.double(D))), call)
  }
}

# 'data' as a data frame of plain numeric columns with names.
numeric_columns <- function(data, label, call) {
  if (is.matrix(data) && is_plain_numeric(data)) {
    names <- colnames(data)
    # sprintf(), not paste0(), so that no columns give no names.
    if (is.null(names)) names <- sprintf("%s[, %d]", label, seq_len(ncol(data)))
    data <- as.data.frame(unname(data))
    names(data) <- names
  } else if (is.data.frame(data)) {
    bad <- non_numeric_columns(data)
    if (length(bad)) {
      stop_for_call(sprintf(paste(
        "'data' must have numeric columns, but %s. Drop the others first,",
        "e.g. data[vapply(data, is.numeric, logical(1))]."),
        describe_columns(bad)), call)
    }
    if (is.null(names(data))) names(data) <- paste0("V", seq_along(data))
  } else {
    stop_for_call(sprintf(
      "'data' must be a numeric matrix or data frame, not %s.",
      describe_object(data)), call)
  }
  if (length(data) < 2L) {
    stop_for_call(sprintf(
      "'data' must have at least two columns to pair; it has %d.",
      length(data)), call)
  }
  if (anyDuplicated(names(data))) {
    stop_for_call("'data' must have distinct column names.", call)
  }
  data
}

# The tail of a chi-plot: "none", "upper" or "lower".
tail_choice <- function(tail, call) {
  one_of(tail, c("none", "upper", "lower"), "tail", call)
}

# The pair of a chi-plot or its test, with a warning for a variable that
# cannot order the observations.
chiplot_pair <- function(x, y, x_label, y_label, na.action, call) {
  variable_pair(x, y, x_label, y_label, na.action, chiplot_consequence, call)
}

# What a variable that cannot order the observations means for a chi-plot.
chiplot_consequence <- paste(
  "so no observation lies below another in it, no point of the chi-plot",
  "can be kept, and it carries no information about dependence")
