# Helpers shared by the user functions: argument checks with messages that
# name the argument, and the graphics plumbing that lets users override
# every default through `...`.

# A short description of what an object is, for error messages:
# "a character vector", "a factor", "a data frame", "NULL", ...
describe_object <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return("a list")
  if (is.object(x)) return(sprintf("an object of class '%s'", class(x)[1L]))
  # Functions, environments, symbols and calls are not vectors: name them
  # as what they are, not as "a closure vector".
  if (is.function(x)) return("a function")
  if (!is.atomic(x)) return(with_article(paste(typeof(x), "object")))
  shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
  type <- switch(typeof(x), double = "numeric", typeof(x))
  with_article(paste(type, shape))
}

with_article <- function(words) {
  article <- if (grepl("^[aeiou]", words)) "an" else "a"
  paste(article, words)
}

# Raises an error attributed to `call`, the user-level call, so that a
# message found by a checking helper still reads "Error in chiplot(...)".
stop_for_call <- function(message, call) {
  stop(simpleError(message, call))
}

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

# The number of rows (or values) a print() method shows: `rows` is a whole
# number, 0 or more, or Inf for all of them.
rows_to_show <- function(rows, total, call) {
  if (!is.numeric(rows) || length(rows) != 1L || is.na(rows) || rows < 0 ||
      (is.finite(rows) && rows != trunc(rows))) {
    stop_for_call(paste("'rows' must be one whole number, 0 or more, such as",
                        "10, or Inf to show all."), call)
  }
  as.integer(min(rows, total))
}

# "row" or "rows": a noun in the number that `count` asks for.
plural <- function(noun, count) {
  if (count == 1) noun else paste0(noun, "s")
}

# The last line of a print() that showed only the first rows or values.
more_note <- function(count, noun, accessor) {
  sprintf("... %d more %s; %s gives them all\n", count, plural(noun, count),
          accessor)
}

# Raises the message for an object of one of the package's classes that is
# not as its constructor made it (an attribute dropped or a column removed
# by hand), naming the argument, what is wrong and how to get a sound one.
stop_damaged <- function(arg, what, problem, remedy, call) {
  stop_for_call(sprintf("'%s' is not a valid %s object: %s. %s", arg, what,
                        problem, remedy), call)
}

# TRUE for a single whole number (integer or double), not NA.
is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == trunc(x)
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

# Joins several items as "a", "a and b" or "a, b and c".
join_words <- function(words) {
  if (length(words) <= 1L) return(paste(words, collapse = ""))
  paste(paste(words[-length(words)], collapse = ", "), "and",
        words[length(words)])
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

# Graphics defaults merged with the user's `...`: the user's settings win.
# Per-point settings (col, pch, ...) of length `n_points` are subset with
# `keep`, so they stay attached to the points actually drawn.
plot_arguments <- function(defaults, dots, n_points, keep) {
  per_point <- c("col", "bg", "pch", "cex", "lwd")
  for (name in intersect(names(dots), per_point)) {
    value <- dots[[name]]
    if (length(value) == n_points && n_points > 1L) dots[[name]] <- value[keep]
  }
  c(defaults[setdiff(names(defaults), names(dots))], dots)
}

# The user's `na.action` (a function such as na.omit, or its name) applied
# to `data`, a matrix or data frame whose rows are observations. Returns the
# data the routine gets, without the "na.action" record, and `rows`, the
# row numbers of the data as passed that remain, so that results can be
# given back by row. `excluded` is TRUE for na.exclude(), whose removed rows
# get NA in results that have one value per row.
apply_na_action <- function(data, na.action, call) {
  action <- na_action_function(na.action, call)
  n_rows <- NROW(data)
  result <- action(data)
  removed <- attr(result, "na.action")
  n_left <- NROW(result)
  if (n_left == n_rows) {
    rows <- seq_len(n_rows)
  } else if (n_left < n_rows && length(removed) == n_rows - n_left &&
             all(removed %in% seq_len(n_rows))) {
    rows <- seq_len(n_rows)[-removed]
  } else {
    stop_for_call(paste(
      "'na.action' must return the data with whole rows removed and record",
      "them in its \"na.action\" attribute, as na.omit() does."), call)
  }
  attr(result, "na.action") <- NULL
  list(data = result, rows = rows, n_rows = n_rows,
       excluded = inherits(removed, "exclude"))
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
    warning(simpleWarning(sprintf("%s %s, %s.", subject, what, consequence),
                          call))
  }
}

# Levels strictly between 0 and 1.
check_levels <- function(level, call) {
  if (!is.numeric(level) || !length(level) || anyNA(level) ||
      any(level <= 0 | level >= 1)) {
    stop_for_call("'level' must be one or more numbers between 0 and 1, such as 0.95.",
                  call)
  }
  as.double(level)
}

# A single whole number of at least `minimum`, as an integer.
whole_number <- function(value, arg, minimum, call) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      value != trunc(value) || value < minimum ||
      value > .Machine$integer.max) {
    stop_for_call(sprintf("'%s' must be a whole number of at least %d.", arg,
                          as.integer(minimum)), call)
  }
  as.integer(value)
}
