# How the package's classes meet the tidyverse: dplyr verbs that break a
# class's invariant give back a plain data frame, and broom's verbs tidy(),
# glance() and augment() (from the generics package) work on every class.
# All are registered lazily (S3method(pkg::generic, class) in NAMESPACE),
# so dplyr, generics and broom stay out of Imports.

# The attributes that each data-frame class of the package adds, dropped
# when an object falls back to a plain data frame.
class_attributes <- list(
  chiplot = c("n", "rows", "n_kept", "varnames", "tail", "discrete", "leading"),
  kplot = c("n", "rows", "varnames", "ties", "level", "B"))

class_problem <- list(chiplot = function(x) chiplot_problem(x),
                      kplot = function(x) kplot_problem(x))

class_noun <- c(chiplot = "chi-plot", kplot = "K-plot")

as_plain_frame <- function(x, class) {
  for (name in class_attributes[[class]]) attr(x, name) <- NULL
  class(x) <- setdiff(class(x), class)
  x
}

# `x` itself while it is still an object of `class`; otherwise, with a
# one-line message, the plain data frame (or tibble) that it now is. The
# user's data are sound, only no longer a chi-plot or K-plot: a K-plot
# filtered to some rows no longer has W for its n, a chi-plot whose
# 'lambda' was renamed cannot be drawn.
plain_if_broken <- function(x, class) {
  problem <- class_problem[[class]](x)
  if (is.null(problem)) return(x)
  inform_brenzel(sprintf(
    "brenzel: the result is no longer a %s (%s), so it is a plain data frame.",
    class_noun[[class]], problem), class = "brenzel_message_plain")
  as_plain_frame(x, class)
}

#' @exportS3Method dplyr::dplyr_reconstruct
dplyr_reconstruct.chiplot <- function(data, template) {
  plain_if_broken(NextMethod(), "chiplot")
}

#' @exportS3Method dplyr::dplyr_reconstruct
dplyr_reconstruct.kplot <- function(data, template) {
  plain_if_broken(NextMethod(), "kplot")
}

# Renaming (names<-, dplyr::rename(), setNames()) does not go through
# dplyr_reconstruct(), so it is caught here.
#' @export
`names<-.chiplot` <- function(x, value) {
  plain_if_broken(NextMethod(), "chiplot")
}

#' @export
`names<-.kplot` <- function(x, value) {
  plain_if_broken(NextMethod(), "kplot")
}

# print() of an object that is no longer what its class says (changed in a
# way no method above saw) shows its data with a note, rather than
# refusing: the methods that compute from it still refuse.
print_as_plain <- function(x, class, rows, digits, call) {
  problem <- class_problem[[class]](x)
  if (is.null(problem)) return(FALSE)
  values <- as_plain_frame(x, class)
  shown <- rows_to_show(rows, nrow(values), call)
  cat(sprintf("<no longer a %s: %s; shown as a data frame>\n",
              class_noun[[class]], problem))
  print_first_rows(values, shown, "row", "as.data.frame()", digits)
  TRUE
}

# A data frame as broom returns it: a tibble when tibble is installed.
tidy_frame <- function(x) {
  row.names(x) <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(x) else x
}

#' Tidy, glance and augment the package's objects
#'
#' Methods for the generics of \pkg{generics} (and so of \pkg{broom}):
#' `tidy()` gives an object's values as a data frame, one row per point,
#' pair or level; `glance()` one row that sums it up; `augment()` joins the
#' per-observation values back to the rows of the data they were computed
#' from, as new columns whose names start with a dot. Observations that a
#' chi-plot did not keep (too close to the edge of the data, or left out
#' by `na.action`) get `NA`. The results are tibbles when \pkg{tibble} is
#' installed, data frames otherwise.
#'
#' The tests ([chiplot_test()], [chimult_test()]) are `htest` objects and
#' get one row from `tidy()`: `estimate`, `statistic`, `p.value`, `n`,
#' `B`, `method` and `alternative`.
#'
#' @param x A `"chiplot"`, `"kplot"`, `"chimult"`, `"chipairs"`,
#'   `"chiplot_band"`, `"chiplot_test"` or `"chimult_test"` object.
#' @param data The data the object was computed from, with the same rows
#'   (for a formula, the data frame given as `data`): `augment()` adds the
#'   values to its rows, matched through the object's `index`.
#' @param level For chi-plots, the level of the simulated pointwise control
#'   band whose outside `glance()` counts and `augment()` marks.
#' @param ... Unused.
#' @return A data frame (a tibble when \pkg{tibble} is installed).
#'   For a chi-plot, `tidy()` has `index`, `lambda` and `chi`; `glance()`
#'   `n`, `kept`, `outside` and `expected` (the shares outside the band and
#'   expected outside it for independent data) and `strength`; `augment()`
#'   adds `.lambda`, `.chi` and `.outside`. For a K-plot, `tidy()` has
#'   `index`, `W`, `H` (and the envelope's `lower` and `upper`), `glance()`
#'   `n` and `mean_H`, `augment()` adds `.W` and `.H`. For the block
#'   statistic, `tidy()` has `row` and `chimult`, `augment()` adds
#'   `.chimult`. For a chi-plot matrix, `tidy()` is its summary of pairs
#'   and `glance()` counts the variables and pairs.
#' @name brenzel-tidiers
#' @examples
#' cp <- chiplot(~ eruptions + waiting, data = faithful)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   head(generics::augment(cp, faithful))
#'   generics::glance(cp)
#'   generics::tidy(chiplot_test(faithful$eruptions, faithful$waiting,
#'                               null = "shift"))
#' }
NULL

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chiplot <- function(x, ...) {
  validate_chiplot(x, "x", sys.call())
  tidy_frame(as.data.frame(x)[c("index", "lambda", "chi")])
}

# The limit of the simulated pointwise band at `level` for a chi-plot's n.
chiplot_band_limit <- function(x, level, call) {
  band_limits("simulated", check_levels(level, call)[1L],
              attr(x, "n", exact = TRUE), call)
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::glance
glance.chiplot <- function(x, level = 0.95, ...) {
  call <- sys.call()
  validate_chiplot(x, "x", call)
  limits <- chiplot_band_limit(x, level, call)
  tidy_frame(data.frame(
    n = as.integer(attr(x, "n", exact = TRUE)), kept = nrow(x),
    outside = if (nrow(x)) mean(abs(x$chi) > limits$limit) else NA_real_,
    expected = limits$expected,
    strength = strength_of_meansq(mean_square(x$chi),
                                  attr(x, "n", exact = TRUE))))
}

# Checks that `data` has the rows that an object's index refers to.
check_augment_data <- function(data, rows, call) {
  if (!is.data.frame(data)) {
    stop_for_call(sprintf(
      "'data' must be the data frame the values were computed from, not %s.",
      describe_object(data)), call)
  }
  if (nrow(data) != rows) {
    stop_for_call(sprintf(paste(
      "'data' must have the %d rows the values were computed from; it has",
      "%d."), as.integer(rows), nrow(data)), call)
  }
}

# `data` with columns named `names` holding `values` at rows `index` and
# NA elsewhere.
add_by_index <- function(data, index, values) {
  for (name in names(values)) {
    column <- rep(values[[name]][0][NA], nrow(data))
    column[index] <- values[[name]]
    data[[name]] <- column
  }
  data
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::augment
augment.chiplot <- function(x, data, level = 0.95, ...) {
  call <- sys.call()
  validate_chiplot(x, "x", call)
  if (missing(data)) {
    stop_for_call("'data' must be given: the data frame the chi-plot was computed from.",
                  call)
  }
  check_augment_data(data, data_rows(x), call)
  limit <- chiplot_band_limit(x, level, call)$limit
  tidy_frame(add_by_index(data, x$index, list(
    .lambda = x$lambda, .chi = x$chi, .outside = abs(x$chi) > limit)))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.kplot <- function(x, ...) {
  validate_kplot(x, "x", sys.call())
  columns <- intersect(c("index", "W", "H", "lower", "upper"), names(x))
  tidy_frame(as.data.frame(unclass(x)[columns]))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::glance
glance.kplot <- function(x, ...) {
  validate_kplot(x, "x", sys.call())
  tidy_frame(data.frame(n = nrow(x), mean_H = mean(x$H), mean_W = mean(x$W)))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::augment
augment.kplot <- function(x, data, ...) {
  call <- sys.call()
  validate_kplot(x, "x", call)
  if (missing(data)) {
    stop_for_call("'data' must be given: the data frame the K-plot was computed from.",
                  call)
  }
  check_augment_data(data, attr(x, "rows", exact = TRUE), call)
  tidy_frame(add_by_index(data, x$index, list(.W = x$W, .H = x$H)))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chimult <- function(x, ...) {
  validate_chimult(x, "x", sys.call())
  tidy_frame(data.frame(row = seq_along(x), chimult = as.double(x)))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::augment
augment.chimult <- function(x, data, ...) {
  call <- sys.call()
  validate_chimult(x, "x", call)
  if (missing(data)) {
    stop_for_call("'data' must be given: the data the statistic was computed from.",
                  call)
  }
  if (is.matrix(data)) data <- as.data.frame(data)
  check_augment_data(data, length(x), call)
  data$.chimult <- as.double(x)
  tidy_frame(data)
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chipairs <- function(x, ...) {
  validate_chipairs(x, "x", sys.call())
  tidy_frame(x$summary[pairs_order(x$summary), , drop = FALSE])
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::glance
glance.chipairs <- function(x, ...) {
  validate_chipairs(x, "x", sys.call())
  s <- x$summary
  tidy_frame(data.frame(variables = length(x$data), pairs = nrow(s),
                        max_strength = if (all(is.na(s$strength))) NA_real_
                                       else max(s$strength, na.rm = TRUE)))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chiplot_band <- function(x, ...) {
  validate_chiplot_band(x, "x", sys.call())
  tidy_frame(data.frame(level = x$level, c = x$c, limit = x$limit,
                        share = x$share))
}

# One row for a test, the same columns for both tests and every data set.
tidy_test <- function(x) {
  tidy_frame(data.frame(
    estimate = unname(x$estimate), statistic = unname(x$statistic),
    p.value = x$p.value, n = as.integer(x$parameter[["n"]]),
    B = as.integer(x$parameter[["B"]]), method = x$method,
    alternative = x$alternative, stringsAsFactors = FALSE))
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chiplot_test <- function(x, ...) {
  validate_chiplot_test(x, "x", sys.call())
  tidy_test(x)
}

#' @rdname brenzel-tidiers
#' @exportS3Method generics::tidy
tidy.chimult_test <- function(x, ...) {
  validate_chimult_test(x, "x", sys.call())
  tidy_test(x)
}
