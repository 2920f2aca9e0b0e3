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
# classed objects such as dates are excluded, because the routines would
# turn them into codes or NA (with only a warning).
is_plain_numeric <- function(x) {
  (is.numeric(x) || is.logical(x)) && !is.factor(x)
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

# The two variables of chiplot(), kplot() and the pairs of chipairs(), as
# given by the user: `x` and `y`, or the two columns of `x`. Returns the two
# vectors and their names (deparsed from the call for plain vectors).
variable_pair <- function(x, y, x_label, y_label, call) {
  if (is.null(y)) return(two_columns(x, x_label, call))
  list(x = one_variable(x, "x", call), y = one_variable(y, "y", call),
       names = c(x_label, y_label))
}

# The rows of a pair that a statistic uses, after the user's `na.action`
# (na.omit, na.exclude, na.fail or na.pass, as a function or its name).
# Returns the two vectors and `rows`, their row numbers in the data as
# passed, so that results can point back at the user's rows.
pair_rows <- function(pair, na.action, call) {
  if (length(pair$x) != length(pair$y)) {
    stop_for_call(sprintf(
      "'x' and 'y' must have the same length; they have %d and %d values.",
      length(pair$x), length(pair$y)), call)
  }
  handler <- missing_value_handler(na.action, call)
  frame <- data.frame(x = pair$x, y = pair$y)
  kept <- handler(frame)
  list(x = kept$x, y = kept$y, rows = as.integer(row.names(kept)))
}

# `na.action` as a function: the function itself or the name of one.
missing_value_handler <- function(na.action, call) {
  if (is.character(na.action) && length(na.action) == 1L && !is.na(na.action)) {
    found <- get0(na.action, mode = "function", envir = parent.frame(2L))
    if (!is.null(found)) return(found)
  }
  if (!is.function(na.action)) {
    stop_for_call(sprintf(
      "'na.action' must be a function such as na.omit or na.pass, not %s.",
      describe_object(na.action)), call)
  }
  na.action
}

# ggplot2 is suggested, not imported: autoplot() says so when it is missing.
require_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("autoplot() needs the package 'ggplot2'; install it first.",
         call. = FALSE)
  }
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
