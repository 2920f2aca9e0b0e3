# Helpers shared by the user functions: argument checks and messages that
# name the argument, the print() plumbing for rows, and the wording for a
# damaged object.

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
stop_for_call <- function(message, call, class = "brenzel_error_input") {
  abort_brenzel(message, call, class)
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

# The body of a print() method: the first `shown` rows of a data frame (or
# values of a vector), then the note for the others. `shown` comes from
# rows_to_show(), called before the header so that a bad `rows` stops the
# print before anything is written.
print_first_rows <- function(values, shown, noun, accessor,
                             digits = getOption("digits")) {
  total <- NROW(values)
  if (shown) {
    first <- utils::head(values, shown)
    if (is.data.frame(values)) {
      print(first, digits = digits, row.names = FALSE)
    } else {
      print(first, digits = digits)
    }
  }
  if (total > shown) cat(more_note(total - shown, noun, accessor))
  invisible(values)
}

# Raises the message for an object of one of the package's classes that is
# not as its constructor made it (an attribute dropped, a column removed or
# retyped by hand), in one wording for every class: "'x' is not a valid
# chi-plot: its column 'chi' is missing. chiplot() of the data makes a new
# one." `what` names the kind of object as a reader would ("chi-plot",
# "K-plot", "control band"), `problem` the part that is wrong and `remedy`
# how to make a sound one.
stop_damaged <- function(arg, what, problem, remedy, call) {
  stop_for_call(sprintf("'%s' is not a valid %s: %s. %s", arg, what, problem,
                        remedy), call, class = "brenzel_error_damaged")
}

# The value of a subset (`[`) of one of the package's data frames, or,
# when the indices do not fit it (a column it lacks), an error of the
# package that names the call, with R's reason.
subset_or_refuse <- function(expr, call) {
  tryCatch(expr, error = function(e) {
    stop_for_call(sprintf("'x' cannot be subset with these indices: %s.",
                          conditionMessage(e)), call)
  })
}

# TRUE for a single whole number (integer or double), not NA.
is_whole_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == trunc(x)
}

# Joins several items as "a", "a and b" or "a, b and c".
join_words <- function(words) {
  if (length(words) <= 1L) return(paste(words, collapse = ""))
  paste(paste(words[-length(words)], collapse = ", "), "and",
        words[length(words)])
}

# Levels strictly between 0 and 1; with `allow_null`, NULL (no reference
# lines) is none of them.
check_levels <- function(level, call, allow_null = FALSE) {
  if (allow_null && is.null(level)) return(numeric(0))
  check_level_count(level, call)
  if (!is.numeric(level) || !length(level) || anyNA(level) ||
      any(level <= 0 | level >= 1)) {
    stop_for_call("'level' must be one or more numbers between 0 and 1, such as 0.95.",
                  call)
  }
  as.double(level)
}

# Levels are a few values; millions of them (1:2^31, say) are a mistake,
# refused before a comparison makes a copy of the vector.
max_levels <- 10000
check_level_count <- function(level, call) {
  if (length(level) > max_levels) {
    stop_for_call(sprintf("'level' must have at most %s values; it has %s.",
                          format(max_levels, big.mark = ","),
                          format(length(level), big.mark = ",",
                                 scientific = FALSE)), call)
  }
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

# One of `choices`, or an abbreviation of one, as match.arg() takes it (the
# first when `value` is the default vector of all of them), but with a
# message that names the argument and the user's call.
one_of <- function(value, choices, arg, call) {
  if (identical(value, choices)) return(choices[1L])
  if (is.character(value) && length(value) == 1L && !is.na(value)) {
    hit <- pmatch(value, choices)
    if (!is.na(hit)) return(choices[hit])
  }
  quoted <- sprintf("\"%s\"", choices)
  stop_for_call(sprintf("'%s' must be %s.", arg,
                        sub(" and ([^ ]*)$", " or \\1", join_words(quoted))),
                call)
}

# The chi-plot needs two observations to compare; fewer complete pairs
# than that are the data's fault, not an argument's.
check_complete_pairs <- function(n, call) {
  if (n < 2L) {
    stop_for_call(sprintf(paste(
      "'x' and 'y' must have at least two complete pairs; they have %d."),
      as.integer(n)), call, class = "brenzel_error_data")
  }
}

# `digits` for a print() method: a whole number from 1 to 22, as format()
# takes it.
check_digits <- function(digits, call) {
  if (!is_whole_number(digits) || digits < 1 || digits > 22) {
    stop_for_call("'digits' must be one whole number from 1 to 22, such as 4.",
                  call)
  }
  as.integer(digits)
}
