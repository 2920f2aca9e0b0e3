# Checks of the summary objects, for the methods that print or format
# them: a summary is a plain list, easily edited or built by hand, and its
# print() computes shares and formats counts from its elements, so an
# element of the wrong kind would print nonsense or stop inside sprintf().

validate_summary_chiplot <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- summary_chiplot_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "chi-plot summary", problem,
                 "summary() of the chi-plot makes a new one.", call)
  }
  invisible(x)
}

# TRUE for a single whole number from `from` to `to`, not NA.
is_count_between <- function(v, from, to) {
  is_whole_number(v) && v >= from && v <= to
}

summary_chiplot_problem <- function(x) {
  if (!is.list(x)) return("it is not a list")
  varnames <- x[["varnames"]]
  if (!is.character(varnames) || length(varnames) != 2L) {
    return("its element 'varnames' is not the two names of the variables")
  }
  n <- x[["n"]]
  if (!is_count_between(n, 0, .Machine$integer.max)) {
    return("its element 'n' is not a whole number of observations")
  }
  n_kept <- x[["n_kept"]]
  if (!is_count_between(n_kept, 0, n)) {
    return("its element 'n_kept' is not a count of points from 0 to 'n'")
  }
  # A selection of rows may repeat one, so 'kept' has no bound but R's.
  kept <- x[["kept"]]
  if (!is_count_between(kept, 0, .Machine$integer.max)) {
    return("its element 'kept' is not a count of points")
  }
  if (!is.null(x[["part"]]) &&
      !isTRUE(x[["part"]] %in% c("whole", "first", "selection"))) {
    return("its element 'part' is not \"whole\", \"first\" or \"selection\"")
  }
  if (!isTRUE(x[["tail"]] %in% c("none", "upper", "lower")) ||
      length(x[["tail"]]) != 1L) {
    return("its element 'tail' is not \"none\", \"upper\" or \"lower\"")
  }
  discrete <- x[["discrete"]]
  if (!is.null(discrete) && !(is.logical(discrete) && length(discrete) == 1L &&
                              !is.na(discrete))) {
    return("its element 'discrete' is not TRUE or FALSE")
  }
  band <- x[["band"]]
  columns <- c("level", "limit", "outside", "share", "expected")
  if (!is.data.frame(band) || !all(columns %in% names(band)) ||
      !all(vapply(band[columns], is.numeric, NA))) {
    return("its element 'band' is not a data frame of the numeric columns 'level', 'limit', 'outside', 'share' and 'expected'")
  }
  if (anyNA(band$level) || any(band$level <= 0 | band$level >= 1)) {
    return("its band levels are not all between 0 and 1")
  }
  # c / sqrt(n) of a table band exceeds 1 at the smallest n.
  if (anyNA(band$limit) || any(band$limit < 0)) {
    return("its band limits are not all numbers of at least 0")
  }
  if (anyNA(band$outside) || any(band$outside < 0 | band$outside > kept) ||
      any(band$outside != trunc(band$outside))) {
    return("its counts outside the band are not all whole numbers from 0 to 'kept'")
  }
  NULL
}

validate_summary_chimult <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- summary_chimult_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "block statistic summary", problem,
                 "summary() of the block statistic makes a new one.", call)
  }
  invisible(x)
}

summary_chimult_problem <- function(x) {
  if (!is.list(x)) return("it is not a list")
  n <- x[["n"]]
  if (!is_count_between(n, 0, .Machine$integer.max)) {
    return("its element 'n' is not a whole number of observations")
  }
  D <- x[["D"]]
  if (!is.numeric(D) || anyNA(D) || any(D < 1 | D != trunc(D))) {
    return("its element 'D' is not a vector of block sizes of at least 1")
  }
  finite <- x[["finite"]]
  if (!is_count_between(finite, 0, n)) {
    return("its element 'finite' is not a count of values from 0 to 'n'")
  }
  non_finite <- x[["non_finite"]]
  if (!is.character(non_finite) || length(non_finite) != 1L ||
      is.na(non_finite)) {
    return("its element 'non_finite' is not one string")
  }
  beyond <- x[["beyond"]]
  columns <- c("limit", "outside", "share", "expected")
  if (!is.data.frame(beyond) || !all(columns %in% names(beyond)) ||
      !all(vapply(beyond[columns], is.numeric, NA))) {
    return("its element 'beyond' is not a data frame of the numeric columns 'limit', 'outside', 'share' and 'expected'")
  }
  if (anyNA(beyond$outside) || any(beyond$outside < 0 | beyond$outside > finite)) {
    return("its counts beyond the limits are not all from 0 to 'finite'")
  }
  if (any(beyond$share < 0 | beyond$share > 1, na.rm = TRUE)) {
    return("its shares beyond the limits are not all between 0 and 1")
  }
  quantiles <- x[["quantiles"]]
  if (!is.numeric(quantiles) || length(quantiles) != 5L) {
    return("its element 'quantiles' is not five numbers")
  }
  NULL
}
