#' Kendall plot (K-plot) of two variables
#'
#' Computes the Kendall plot of Genest and Boies (2003), the companion of the
#' chi-plot in the copula literature: the ordered shares \eqn{H_{(i)}} of
#' observations lying at or below each observation in both variables,
#' against their expected values \eqn{W_{i:n}} under independence.
#'
#' For observation i of n,
#' \deqn{H_i = \#\{j \ne i : x_j \le x_i, y_j \le y_i\} / (n - 1),}{H_i = #{j != i : x_j <= x_i and y_j <= y_i} / (n - 1),}
#' counted once ties within each variable are broken at random (see Ties);
#' a missing value never counts.
#' The sorted values \eqn{H_{(1)} \le \dots \le H_{(n)}} are plotted against
#' \deqn{W_{i:n} = n \binom{n-1}{i-1} \int_0^1 w\, k_0(w) K_0(w)^{i-1} (1 - K_0(w))^{n-i} \, dw,}{W_{i:n} = n choose(n - 1, i - 1) integral_0^1 w k0(w) K0(w)^(i - 1) (1 - K0(w))^(n - i) dw,}
#' the expectation of \eqn{H_{(i)}} when the variables are independent, with
#' \eqn{K_0(w) = w - w \log w}{K0(w) = w - w log(w)} and
#' \eqn{k_0(w) = -\log w}{k0(w) = -log(w)}.
#'
#' Reading the plot: under independence the points follow the diagonal.
#' Positive dependence lifts them above it, up to the curve
#' \eqn{H = K_0(W)}{H = K0(W)} that perfect positive dependence gives;
#' negative dependence pulls them below it, down to \eqn{H = 0} for perfect
#' negative dependence. See [plot.kplot()].
#'
#' @section Ties:
#' \eqn{W_{i:n}}{W(i:n)} assumes continuous variables. With ties, counting
#' "\eqn{\le}{<=}" over tied values lifts H: two independent variables
#' with three levels each give a mean H of about 0.44 against the 0.25 of
#' W, above the curve of perfect positive dependence. So ties within `x` or
#' `y` are broken at random first: the tied values of a variable get their
#' ranks in a uniformly random order (as [rank()] with `ties.method =
#' "random"`), drawn from R's random number generator. Under independence
#' the two rank vectors are then independent uniform permutations, as for
#' continuous data, so \eqn{W_{i:n}}{W(i:n)} is exact again; this is the
#' jittering (continuous extension) of discrete variables of Denuit and
#' Lambert (2005) and Genest and \enc{Nešlehová}{Neslehova} (2007). A
#' warning (of class `brenzel_warning_ties`) says how many tied values each
#' variable has (values equal to an earlier one), unless `ties = "random"`
#' is given explicitly, which says that the caller knows; the attribute
#' `ties` keeps the two counts either way. Call
#' [set.seed()] first for a reproducible K-plot; a variable without ties
#' draws no random numbers, so data without ties give the same K-plot, and
#' leave the random stream where it was, as before.
#'
#' @section Envelope:
#' With `envelope = TRUE`, `B` K-plots of `x` against a random permutation
#' of `y` (with the ties broken as above) show how the sorted H vary under
#' independence: at each i the envelope runs from the \eqn{(1 -
#' \code{level})/2}{(1 - level)/2} to the \eqn{(1 + \code{level})/2}{(1 +
#' level)/2} quantile (type 6 of [stats::quantile()]) of the B values of
#' \eqn{H_{(i)}}{H(i)}. The replicates run through the package's replicate
#' runner, so [set.seed()] makes them reproducible under any
#' [future::plan()], and progress shows with [progressr::with_progress()].
#' Each replicate costs about half as much as the K-plot itself (half a
#' second at n = \eqn{10^6}{10^6}). To bound memory, a replicate keeps its sorted H at
#' no more than 1000 ranks i (all when n is at most 1000; otherwise the
#' 100 smallest, the 100 largest and 800 spread evenly between) and the
#' envelope is interpolated linearly in i between them, so the B results
#' take at most B * 1000 numbers whatever n is. The envelope is pointwise:
#' see [plot.kplot()] for what it says.
#'
#' \if{html}{\figure{eustock-kplot.png}{options: width="100%" alt="Daily log-returns of DAX and CAC and their Kendall plot"}}
#'
#' @section Computation:
#' The joint counts are found for all observations at once, as the counts
#' of a merge sort of the y-ranks in the order of x, in \eqn{O(n \log n)}{O(n
#' log n)} vectorised steps rather than n passes over the data. Writing
#' \eqn{u = K_0(w)}{u = K0(w)}, \eqn{W_{i:n}} is the mean of
#' \eqn{K_0^{-1}(U)}{K0^-1(U)} for U following a Beta(i, n + 1 - i)
#' distribution. Up to n = 1000 every \eqn{W_{i:n}} is integrated by
#' Gauss-Legendre quadrature in \eqn{t = -\log w}{t = -log(w)}, where the
#' integrand is smooth (in w it has a logarithmic singularity at 0); the
#' result agrees with [stats::integrate()] at a relative tolerance of
#' \eqn{10^{-13}}{1e-13} to within \eqn{10^{-12}}{1e-12}. Above n = 1000, all
#' but the largest 100 values come from the second-order expansion
#' \eqn{K_0^{-1}(\mu) + \sigma^2 / (2 t^3 w)}{K0^-1(mu) + sigma^2 / (2 t^3
#' w)} around the mean \eqn{\mu = i / (n + 1)}{mu = i / (n + 1)} of U, with
#' \eqn{\sigma^2}{sigma^2} its variance and \eqn{w = K_0^{-1}(\mu)}{w =
#' K0^-1(mu)}, \eqn{t = -\log w}{t = -log(w)}, which differs from the
#' quadrature by less than \eqn{10^{-6}}{1e-6} for n from 1000 to 5000; the
#' largest 100, where \eqn{K_0^{-1}}{K0^-1} is steep, are integrated.
#'
#' @inheritParams chiplot
#' @param ... Unused (a warning names any argument given here).
#' @param na.action What to do with rows where `x` or `y` is missing: a
#'   function such as [stats::na.omit()] (the default; incomplete rows are
#'   dropped before counting and n counts the complete rows) or
#'   [stats::na.pass()] (every row stays; a row with a missing value counts
#'   no other row and is counted by none, so its H is 0), or its name.
#'   [stats::na.fail()] stops on a missing value.
#' @param envelope `TRUE` to add a simulated pointwise envelope of H under
#'   independence (see Envelope); `FALSE` (the default) for none.
#' @param B The number of permutations the envelope is simulated from: a
#'   whole number from 1 to 10^6; 199 by default.
#' @param level The pointwise level of the envelope, one number between 0
#'   and 1: 0.95 by default.
#' @param ties How tied values within a variable are handled: `"random"`,
#'   the only way, breaks them at random (see Ties). Given explicitly, it
#'   silences the warning that counts the tied values.
#' @return An object of class `"kplot"`: a data frame with one row per
#'   observation used, sorted by H, and the columns
#'   \describe{
#'     \item{index}{the row of the data, counted from 1, that the H belongs
#'       to (rows of equal H in row order);}
#'     \item{W}{\eqn{W_{i:n}}, the expected i-th smallest H under
#'       independence;}
#'     \item{H}{\eqn{H_{(i)}}, the i-th smallest H;}
#'     \item{lower, upper}{with `envelope = TRUE` only: the pointwise
#'       envelope of \eqn{H_{(i)}} under independence.}
#'   }
#'   Its attributes are `n` (the number of observations counted), `rows`
#'   (the number of rows given), `varnames` (the names of the two
#'   variables) and `ties` (the numbers of tied values of x and y, broken
#'   at random; see Ties); with an envelope also `level` and `B`.
#' @references
#' Genest, C. and Boies, J.-C. (2003). Detecting dependence with Kendall
#' plots. *The American Statistician*, **57**(4), 275\enc{–}{--}284.
#' \doi{10.1198/0003130032431}
#'
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Denuit, M. and Lambert, P. (2005). Constraints on concordance measures
#' in bivariate discrete data. *Journal of Multivariate Analysis*, **93**,
#' 40\enc{–}{--}57. \doi{10.1016/j.jmva.2004.01.004}
#'
#' Genest, C. and \enc{Nešlehová}{Neslehova}, J. (2007). A primer on
#' copulas for count data. *ASTIN Bulletin*, **37**(2), 475\enc{–}{--}515.
#' \doi{10.2143/AST.37.2.2024077}
#' @seealso [plot.kplot()] draws it; [chiplot()] is the chi-plot of the same
#'   pair.
#' @export
#' @examples
#' # Two continuous variables, positively dependent.
#' set.seed(1)
#' u <- rnorm(200)
#' kp <- kplot(u, u + rnorm(200))
#' kp
#' plot(kp)
#'
#' # Eruption times are rounded, so some are tied: the ties are broken at
#' # random, reproducibly after set.seed(). Without `ties = "random"` a
#' # warning says how many values were tied.
#' set.seed(1)
#' plot(kplot(faithful$eruptions, faithful$waiting, ties = "random"))
#'
#' # Daily log-returns of two stock indices: strong positive dependence.
#' returns <- diff(log(EuStockMarkets))
#' plot(kplot(returns[, c("DAX", "CAC")], ties = "random"))
#'
#' # Discrete variables: cylinders and gears of 32 cars, negatively
#' # dependent (Kendall's tau -0.51): the points fall below the diagonal.
#' plot(kplot(mtcars$cyl, mtcars$gear, ties = "random"))
#'
#' # A formula names the variables in a data frame, as for cor.test().
#' kplot(~ Murder + Assault, data = USArrests, subset = UrbanPop > 60,
#'       ties = "random")
kplot <- function(x, ...) {
  UseMethod("kplot")
}

#' @rdname kplot
#' @export
kplot.default <- function(x, y = NULL, na.action = na.omit, envelope = FALSE,
                          B = 199L, level = 0.95, ties = "random", ...) {
  call <- user_call("kplot")
  chkDots(...)
  warn <- tie_warning_wanted(missing(ties), ties, call)
  pair <- variable_pair(x, y, data_label(substitute(x), "x"),
                        data_label(substitute(y), "y"),
                        na.action, kplot_consequence, call)
  subjects <- if (is.null(y)) sprintf("column '%s' of 'x'", pair$names) else
    c("'x'", "'y'")
  kplot_of_pair(pair, if (warn) subjects, envelope, B, level, call)
}

#' @rdname kplot
#' @export
kplot.formula <- function(formula, data = NULL, subset, na.action = na.omit,
                          envelope = FALSE, B = 199L, level = 0.95,
                          ties = "random", ...) {
  call <- user_call("kplot")
  chkDots(...)
  warn <- tie_warning_wanted(missing(ties), ties, call)
  pair <- formula_pair(formula, data, substitute(subset), na.action,
                       kplot_consequence, call)
  kplot_of_pair(pair, if (warn) sprintf("'%s'", pair$names), envelope, B,
                level, call)
}

# Ties are always broken at random; the warning says so unless the caller
# has said, with `ties = "random"`, that they know.
tie_warning_wanted <- function(default, ties, call) {
  one_of(ties, "random", "ties", call)
  default
}

kplot_consequence <- "so it ties the observations and the K-plot carries no information about dependence"

# The K-plot of a pair from variable_pair() or formula_pair(); `subjects`
# name the two variables in the warning about ties (NULL: no warning).
kplot_of_pair <- function(pair, subjects, envelope, B, level, call) {
  if (!isTRUE(envelope) && !isFALSE(envelope)) {
    stop_for_call("'envelope' must be TRUE or FALSE.", call)
  }
  if (envelope) {
    B <- replicate_count(B, call)
    level <- check_levels(level, call)
    if (length(level) != 1L) {
      stop_for_call("'level' must be one number between 0 and 1, such as 0.95.",
                    call)
    }
  }
  n <- length(pair$x)
  if (n < 2L) {
    stop_for_call(sprintf(
      "'x' and 'y' must have at least two complete observations for a K-plot; they have %d.",
      n), call)
  }
  # W first: its vectors are doubles, twice the size of the integers of
  # the counting, which then fit in the memory W's leave behind; the other
  # way round they do not, and at n = 10^6 fresh memory pages cost more
  # than the arithmetic.
  W <- kendall_expected(n)
  untied <- break_ties(pair$x, pair$y)
  if (!is.null(subjects)) warn_ties(untied$tied, subjects, call)
  below <- kendall_counts(untied$x, untied$y, untied_ranks = TRUE)
  # Stable order, of the whole numbers rather than of H: rows of equal H
  # stay in row order.
  sorted <- order(below, method = "radix")
  band <- if (envelope) kplot_envelope(untied$x, untied$y, B, level) else NULL
  new_kplot(index = pair$rows[sorted], W = W,
            H = below[sorted] / (n - 1), rows = pair$n_rows,
            varnames = pair$names, ties = untied$tied, envelope = band)
}

# The pointwise envelope of the sorted H under independence: B K-plots of x
# against a permutation of y (each a uniformly random pairing, as under
# independence), and at each i the (1 - level) / 2 and (1 + level) / 2
# quantiles (type 6, so with B = 199 and level 0.95 the 5th and 195th of
# the 199 values) of their i-th smallest H. The data come as ranks with
# ties broken (break_ties()).
#
# A replicate returns its sorted H only at up to `envelope_points` ranks i
# (all of them when n is that small; envelope_ranks()), so that the B results
# held at once take B * envelope_points numbers whatever n is; between
# those ranks the quantiles are interpolated linearly in i.
kplot_envelope <- function(x, y, B, level, envelope_points = 1000L) {
  n <- length(x)
  at <- envelope_ranks(n, envelope_points)
  replicates <- run_replicates(B, kplot_permutation(x, y, at),
                               what = "kplot envelope",
                               work = n * log2(n))
  sorted_H <- matrix(unlist(replicates, use.names = FALSE), nrow = B,
                     byrow = TRUE)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  limits <- apply(sorted_H, 2L, stats::quantile, probs = probs, type = 6L,
                  names = FALSE)
  if (length(at) < n) {
    limits <- rbind(stats::approx(at, limits[1L, ], xout = seq_len(n))$y,
                    stats::approx(at, limits[2L, ], xout = seq_len(n))$y)
  }
  structure(data.frame(lower = limits[1L, ], upper = limits[2L, ]),
            level = level, B = B)
}

# The ranks i at which the replicates keep their sorted H: all of them up
# to `points`, otherwise the first and last 100 (where H(i) bends and, at
# the bottom, sits on the lattice of multiples of 1 / (n - 1), so that a
# straight line between far-apart ranks would cut off the zeros) and the
# rest evenly spread.
envelope_ranks <- function(n, points) {
  if (n <= points) return(seq_len(n))
  ends <- 100L
  middle <- round(seq(ends + 1, n - ends, length.out = points - 2L * ends))
  unique(c(seq_len(ends), middle, seq.int(n - ends + 1L, n)))
}

# One replicate of the envelope: the sorted H of x against y permuted, at
# the ranks `at`; x and y are ranks without ties.
kplot_permutation <- function(x, y, at) {
  # Forced here, so that the function carries values, not promises that
  # point back into the caller.
  force(x)
  force(y)
  force(at)
  function(i) sort(kendall_counts(x, null_draw(y, "permute"),
                                  untied_ranks = TRUE),
                   method = "radix")[at] / (length(x) - 1)
}

# W assumes continuous margins, where H has one distribution under
# independence whatever the margins; with ties it has another, and counting
# "<=" over tied values shifts it (independent three-level variables give
# mean H 0.44 against W's 0.25). Ties broken at random restore it: the
# ranks of each variable become a uniformly random order of its tied
# values, and under independence the two rank vectors are independent
# uniform permutations, exactly as for continuous data, so W holds exactly.
# This is jittering, the continuous extension of a discrete variable
# (Denuit and Lambert, 2005; Genest and Neslehova, 2007). A variable
# without ties draws no random numbers, so the user's random stream does
# not move. Both come back as ranks (H depends only on the order of each
# variable), so that the counting sorts integers.
break_ties <- function(x, y) {
  x <- ranks_without_ties(x)
  y <- ranks_without_ties(y)
  list(x = x$ranks, y = y$ranks, tied = c(x = x$tied, y = y$tied))
}

# The ranks of v, missing values kept as NA, and `tied`, the number of
# values equal to an earlier value (n minus the number of distinct
# values); tied values get their ranks in a uniformly random order, as
# from rank() with ties.method = "random". One radix order gives the count
# and, for a variable without ties (is.unsorted() sees that in the sorted
# values without allocating), the ranks too.
ranks_without_ties <- function(v) {
  present <- order(v, na.last = NA, method = "radix")
  sorted <- v[present]
  if (!is.unsorted(sorted, strictly = TRUE)) {
    ranks <- rep.int(NA_integer_, length(v))
    ranks[present] <- seq_along(present)
    return(list(ranks = ranks, tied = 0L))
  }
  m <- length(sorted)
  list(ranks = rank(v, na.last = "keep", ties.method = "random"),
       tied = sum(sorted[-1L] == sorted[-m]))
}

# One warning for the ties of both variables: "'x' has 29 tied values and
# 'y' 29; ...", with `subjects` the names of the variables as the user gave
# them.
warn_ties <- function(tied, subjects, call) {
  if (!any(tied > 0)) return(invisible())
  which_tied <- which(tied > 0)
  first <- which_tied[1L]
  text <- sprintf("%s has %d tied %s", subjects[first], tied[[first]],
                  plural("value", tied[[first]]))
  if (length(which_tied) == 2L) {
    text <- sprintf("%s and %s %d", text, subjects[2L], tied[[2L]])
  }
  warn_brenzel(sprintf(paste(
    "%s; the ties were broken at random, as W assumes continuous data",
    "(set.seed() makes the result reproducible; ties = \"random\" says so",
    "without this warning)."), text), call,
    class = "brenzel_warning_ties")
}

# `rows` is the number of rows of the data as passed, which `index` refers
# to; `ties` the numbers of tied values of x and y that were broken at
# random; `envelope` NULL or the data frame of kplot_envelope().
new_kplot <- function(index, W, H, rows, varnames, ties = c(x = 0L, y = 0L),
                      envelope = NULL) {
  columns <- list(index = as.integer(index), W = W, H = H)
  if (!is.null(envelope)) {
    columns$lower <- envelope$lower
    columns$upper <- envelope$upper
  }
  # Built directly: data.frame() checks and copies, a tenth of kplot() at
  # n = 10^6.
  object <- structure(columns, row.names = c(NA_integer_, -length(W)),
                      n = length(W), rows = as.integer(rows),
                      varnames = varnames, ties = ties,
                      class = c("kplot", "data.frame"))
  if (!is.null(envelope)) {
    attr(object, "level") <- attr(envelope, "level", exact = TRUE)
    attr(object, "B") <- attr(envelope, "B", exact = TRUE)
  }
  validate_kplot(object, "x", sys.call(-1L))
  object
}

# Says plainly what is wrong with a K-plot that is not as new_kplot() made
# it, so that a method does not fail later with a message about something
# else; returns `x` invisibly when it is sound. `arg` is the name the
# method gives it.
validate_kplot <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- kplot_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "K-plot", problem,
                 "kplot() of the data makes a new one.", call)
  }
  invisible(x)
}

# The methods rely on these: one row per observation, H and W sorted shares,
# the envelope (if any) complete, and the attributes the labels and notes
# use.
kplot_problem <- function(x) {
  if (!is.data.frame(x)) return("it is not a data frame")
  missing <- setdiff(c("index", "W", "H"), names(x))
  if (length(missing)) {
    return(sprintf("it has no column %s", join_words(sprintf("'%s'", missing))))
  }
  if (!is.integer(x$index) || !is.double(x$W) || !is.double(x$H)) {
    return("its column 'index' is not integer or 'W' and 'H' are not double")
  }
  if (anyNA(x$W) || anyNA(x$H)) {
    return("its columns 'W' and 'H' have missing values")
  }
  if (is.unsorted(x$H) || is.unsorted(x$W)) {
    return("its columns 'W' and 'H' are not sorted increasingly")
  }
  # Sorted, so the ends decide; min() and max() allocate nothing.
  if (nrow(x) && (min(x$W, x$H) < 0 || max(x$W, x$H) > 1)) {
    return("its columns 'W' and 'H' do not lie between 0 and 1")
  }
  if (!identical(attr(x, "n", exact = TRUE), nrow(x))) {
    return("its attribute 'n' is not its number of rows")
  }
  rows <- attr(x, "rows", exact = TRUE)
  if (!is_whole_number(rows) || rows < nrow(x)) {
    return("its attribute 'rows', the number of rows of the data, is missing or too small")
  }
  if (anyNA(x$index) || (nrow(x) && (min(x$index) < 1L || max(x$index) > rows)) ||
      anyDuplicated(x$index)) {
    return(sprintf(
      "its column 'index' holds other than distinct row numbers from 1 to %.0f",
      rows))
  }
  varnames <- attr(x, "varnames", exact = TRUE)
  if (!is.character(varnames) || length(varnames) != 2L) {
    return("its attribute 'varnames' does not hold two names")
  }
  ties <- attr(x, "ties", exact = TRUE)
  if (!is.numeric(ties) || length(ties) != 2L || anyNA(ties) || any(ties < 0)) {
    return("its attribute 'ties' does not hold two counts")
  }
  envelope_problem(x)
}

envelope_problem <- function(x) {
  has <- c("lower", "upper") %in% names(x)
  if (!any(has)) return(NULL)
  if (!all(has)) return("it has only one of the envelope columns 'lower' and 'upper'")
  if (!is.double(x$lower) || !is.double(x$upper) || anyNA(x$lower) ||
      anyNA(x$upper) || any(x$lower > x$upper)) {
    return("its envelope columns 'lower' and 'upper' are not numbers with lower <= upper")
  }
  level <- attr(x, "level", exact = TRUE)
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    return("its attribute 'level', the level of the envelope, is missing")
  }
  if (!is_whole_number(attr(x, "B", exact = TRUE))) {
    return("its attribute 'B', the number of permutations, is missing")
  }
  NULL
}

# H_i for every observation, in the order given. A missing value never
# counts: a row with one counts nobody (its H is 0) and nobody counts it,
# while n, the denominator, includes it.
kendall_shares <- function(x, y) {
  kendall_counts(x, y) / (length(x) - 1)
}

# The numerators of H: #{j != i : x_j <= x_i and y_j <= y_i} for every i,
# as whole numbers, so that they sort as integers and H is divided out
# only where it is kept. `untied_ranks` says that x and y are ranks
# without ties, as from break_ties(): without missing values they are
# permutations of 1..n, and need no sorting.
kendall_counts <- function(x, y, untied_ranks = FALSE) {
  # Each complete row also counts itself; take that out.
  if (!anyNA(x) && !anyNA(y)) {
    counts <- if (untied_ranks) permutation_counts(x, y) else joint_counts(x, y)
    return(counts - 1L)
  }
  complete <- !is.na(x) & !is.na(y)
  counts <- integer(length(x))
  counts[complete] <- joint_counts(x[complete], y[complete]) - 1L
  counts
}

# For every i, #{j : x_j <= x_i and y_j <= y_i}, i itself included, on
# complete data.
#
# With the rows in order of (x, y), row p counts the rows q at or before it
# in that order whose y is at most its own: a row after p has a larger x,
# or an equal x and a larger y. Rows equal in both come together, and each
# takes the count of the last of them, which counts them all. What remains
# is #{q <= p : a_q <= a_p} for the sequence a of y-ranks, counted by
# at_most_before().
joint_counts <- function(x, y) {
  n <- length(x)
  a <- max_ranks(y)
  by_x <- order(x, a, method = "radix")
  a <- a[by_x]
  counts <- at_most_before(a)
  x_sorted <- x[by_x]
  # Rows can be equal in both only where x has ties.
  if (is.unsorted(x_sorted, strictly = TRUE)) {
    same_as_next <- c(x_sorted[-1L] == x_sorted[-n] & a[-1L] == a[-n], FALSE)
    if (any(same_as_next)) {
      last_of_run <- rev(cummin(rev(ifelse(same_as_next, n, seq_len(n)))))
      counts <- counts[last_of_run]
    }
  }
  result <- counts
  result[by_x] <- counts
  result
}

# joint_counts() of two permutations of 1..n: the order of a permutation
# is its inverse, and no two rows are equal.
permutation_counts <- function(x, y) {
  by_x <- inverse_permutation(x)
  a <- y[by_x]
  counts <- at_most_before(a, a_order = inverse_permutation(a))
  result <- counts
  result[by_x] <- counts
  result
}

# The inverse of a permutation of 1..n, which is also its order: one
# scatter, a fifth of the time of a radix sort.
inverse_permutation <- function(p) {
  inverse <- p
  inverse[p] <- seq_along(p)
  inverse
}

# Ranks with ties at their highest place, so that v_j <= v_i exactly when
# rank[j] <= rank[i]; from one radix order rather than rank().
max_ranks <- function(v) {
  n <- length(v)
  sorted <- order(v, method = "radix")
  value <- v[sorted]
  ranks <- integer(n)
  # Without ties (which is.unsorted() sees without allocating), the ranks
  # are the places in the order.
  if (!is.unsorted(value, strictly = TRUE)) {
    ranks[sorted] <- seq_len(n)
    return(ranks)
  }
  run_ends <- c(which(value[-1L] != value[-n]), n)
  ranks[sorted] <- rep.int(run_ends, diff(c(0L, run_ends)))
  ranks
}

# #{q <= p : a_q <= a_p} for every p, in O(n log n) whole-vector steps: the
# count of a merge sort (Knuth, TAOCP vol. 3, 5.2.4), run from the top.
#
# Cut the positions 0..size-1 (size the power of two at or above n) in
# halves, then quarters, and so on. Every q < p lies in the first half of
# exactly one block whose second half holds p: the block where their
# positions first differ in a binary digit. So the count is the sum over
# the digits where p has a 1 of #{q in the first half of p's block:
# (a_q, q) before (a_p, p)}. Keep the rows in an order where each block is
# contiguous and sorted by (a, position), starting from the stable order
# of a (`a_order`: a radix sort, unless the caller has it cheaper). A
# stable partition on the next digit (order() of the digit) keeps the
# sub-blocks contiguous and sorted; their order among themselves is
# immaterial. The number wanted is read off the partition itself (see
# first_halves_before()), so a step costs the partition, two gathers and
# arithmetic on half the rows.
#
# Blocks of 16 rows are finished with bit masks (count_within_blocks()),
# in about one pass over the rows where the last four halving steps would
# take four. About 16 steps at n = 10^6; no key combines two numbers, so
# nothing nears 2^53.
#
# Positions from n to size - 1 pad every block to full size, so that each
# block holds exactly half of its rows in each half; padding lies after
# every row, so it is counted by none. Bit operations need 32-bit integers;
# `wide` does the same in doubles beyond 2^30 rows.
at_most_before <- function(a, wide = length(a) > 2^30,
                           a_order = order(a, method = "radix")) {
  n <- length(a)
  size <- 2^ceiling(log2(max(n, 1)))
  if (wide) {
    size <- as.double(size)
    digit <- function(v, run) v %/% run %% 2
    low_digits <- function(v, block) as.integer(v %% block)
  } else {
    size <- as.integer(size)
    # order() sorts integers that span fewer than 10^5 values by counting,
    # twice as fast as by radix; digits worth 2^17 and more span more, so
    # the large digits go in as FALSE and TRUE.
    digit <- function(v, run) {
      if (run < 65536L) bitwAnd(v, run) else bitwAnd(v, run) != 0L
    }
    low_digits <- function(v, block) bitwAnd(v, block - 1L)
  }
  zero <- size - size
  position <- c(a_order - 1L, seq_len(size - n) + n - 1L) + zero
  counts <- integer(size) + zero
  block <- min(16L, size)
  half <- size %/% 2L
  second_half <- seq.int(half + 1L, length.out = half)
  in_half <- seq.int(0L, length.out = half) + zero
  run <- half
  while (run >= block) {
    partition <- order(digit(position, run), method = "radix")
    position <- position[partition]
    counts <- counts[partition]
    counts[second_half] <- counts[second_half] +
      first_halves_before(partition[second_half], in_half, run)
    run <- run %/% 2L
  }
  # Each row also counts itself.
  counts <- counts + (count_within_blocks(low_digits(position, block), block) +
                        1L)
  result <- counts
  result[position + 1L] <- counts
  if (size > n) result[seq_len(n)] else result
}

# The count of one partition step for the rows now in its second half.
# Before the step, each block of 2 * run rows was contiguous, block b at
# indices 2 run b onwards (from 0), sorted by (a, position); the stable
# partition sends the rows of first halves, in their order, to the front,
# and those of second halves to the back, run of them per block. So the
# k-th second-half row of block b (k from 0), which stood at index i, is
# now at index j = size / 2 + run b + k, and the first-half rows before it
# in its block number i - 2 run b - k. With `in_half` = j - size / 2 = run
# b + k, that is i - in_half - run b, and run b is in_half with its digits
# below `run` cleared. `from` holds i + 1 for those rows, in order of j.
first_halves_before <- function(from, in_half, run) {
  from - (in_half + digits_from(in_half, run) + 1L)
}

# v with its binary digits below `run` (a power of two) cleared.
digits_from <- function(v, run) {
  if (is.integer(v)) bitwAnd(v, -run) else v %/% run * run
}

# For consecutive blocks of `block` rows (at most 16), each sorted by (a,
# position), with `offset` the position of each row within its block: for
# each row, the rows before it in its block with a smaller offset, which
# are the rows of the block at or before it in position with a at most its
# own (ties in a are in order of position). Row by row through all blocks
# at once, a bit mask per block holds the offsets seen so far, and a table
# of bit counts reads off how many of them lie below the row's own.
count_within_blocks <- function(offset, block) {
  dim(offset) <- c(block, length(offset) %/% block)
  ones <- bit_counts(block)
  seen <- integer(ncol(offset))
  # Each row of `offset` is read once, then holds the counts.
  for (row in seq_len(block)) {
    bit <- bitwShiftL(1L, offset[row, ])
    offset[row, ] <- ones[bitwAnd(seen, bit - 1L) + 1L]
    seen <- bitwOr(seen, bit)
  }
  dim(offset) <- NULL
  offset
}

# The number of 1 digits of 0, 1, ..., 2^digits - 1, at index value + 1.
bit_counts <- function(digits) {
  ones <- 0L
  for (digit in seq_len(digits)) ones <- c(ones, ones + 1L)
  ones
}

# K0(w) = w - w log(w), the distribution function of H under independence;
# K0(0) = 0.
kendall_K0 <- function(w) {
  ifelse(w > 0, w - w * log(w), 0)
}

# The inverse of K0 on [0, 1]: 0 at 0 and 1 at 1.
kendall_K0_inverse <- function(u) {
  w <- as.double(u >= 1)
  inside <- which(u > 0 & u < 1)
  w[inside] <- exp(-kendall_K0_inverse_log(u[inside]))
  w
}

# t = -log(K0^-1(u)) for 0 < u < 1. In t the equation K0(w) = u reads
# h(t) = log1p(t) - t + L = 0, L = -log(u), with h decreasing and concave,
# so Newton's method started right of the root falls monotonically onto
# it. The start L + log1p(L + sqrt(2 L)) lies right of it (as sqrt(2 L) >=
# log1p(L + sqrt(2 L)) for L > 0) and within 4.5% of it (the most, near u =
# 0.73). A step leaves a relative error of about e^2 / (2 (1 + t)) at most,
# e the one before it, which the step itself measures; so a step of less
# than 1e-7 t leaves less than 1e-14, and the iteration stops there, after
# three or four steps. A stop at the last bit would never come: near u = 1,
# where t is small, h loses digits to cancellation, and rounding alone moves
# t by about 1e-16 / t of itself (up to 1e-8, as t >= 1.5e-8 for u < 1).
# Where the start is 4.5% off, two steps leave up to 5e-7: those two skip
# the check, and the vector it needs, which at n = 10^6 costs more than
# the arithmetic.
kendall_K0_inverse_log <- function(u) {
  L <- -log(u)
  t <- L + log1p(L + sqrt(2 * L))
  for (iteration in 1:2) t <- t + (log1p(t) - t + L) * (1 + t) / t
  for (iteration in 1:20) {
    relative_step <- (log1p(t) - t + L) * (1 + t) / t / t
    t <- t + t * relative_step
    if (max(relative_step) <= 1e-7 && min(relative_step) >= -1e-7) break
  }
  t
}

# W_{i:n} for i = 1..n. With u = K0(w) the integral is the mean of
# K0^-1(U), U ~ Beta(i, n + 1 - i): smooth in the middle, steep near u = 1,
# where K0^-1 has a square-root end (K0'(1) = 0).
kendall_expected <- function(n) {
  if (n <= 1000L) return(kendall_expected_quadrature(seq_len(n), n))
  # U has mean u = i / (n + 1) and variance u (1 - u) / (n + 2); the
  # second-order expansion of K0^-1 around u, with (K0^-1)''(u) = 1 / (t^3
  # w), w = K0^-1(u) and t = -log(w). Written so that R reuses the
  # intermediate vectors: at n = 10^6 each new one costs more than the
  # arithmetic.
  u <- seq_len(n) / (n + 1)
  t <- kendall_K0_inverse_log(u)
  w <- exp(-t)
  W <- w + u * (1 - u) / (n + 2) / (2 * t^3 * w)
  # At the top end the expansion is off by up to 5e-4 (n = 1000); there
  # the values are integrated.
  top <- seq.int(n - 99L, n)
  W[top] <- kendall_expected_quadrature(top, n)
  W
}

# W_{i:n} for the given i by Gauss-Legendre quadrature in t = -log(w),
# where the integrand t exp(-2t) dbeta(K0(exp(-t)); i, n + 1 - i) is smooth.
# The range is cut where the Beta tails hold less than 1e-17 (and at t = 60,
# where w = 9e-27), split into 8 panels of 20 nodes.
kendall_expected_quadrature <- function(i, n) {
  a <- i
  b <- n + 1 - i
  tail_mass <- 1e-17
  t_from <- -log(kendall_K0_inverse(stats::qbeta(tail_mass, a, b,
                                                 lower.tail = FALSE)))
  t_to <- pmin(-log(kendall_K0_inverse(stats::qbeta(tail_mass, a, b))), 60)
  rule <- gauss_legendre(20L)
  edges <- seq(0, 1, length.out = 9L)
  total <- numeric(length(i))
  for (panel in seq_len(length(edges) - 1L)) {
    lower <- t_from + (t_to - t_from) * edges[panel]
    upper <- t_from + (t_to - t_from) * edges[panel + 1L]
    half <- (upper - lower) / 2
    middle <- (upper + lower) / 2
    for (k in seq_along(rule$node)) {
      t <- middle + half * rule$node[k]
      log_f <- log(t) - 2 * t +
        stats::dbeta(exp(-t) * (1 + t), a, b, log = TRUE)
      total <- total + half * rule$weight[k] * exp(log_f)
    }
  }
  total
}

# Nodes and weights of the m-point Gauss-Legendre rule on [-1, 1], from the
# eigenvalues of the Jacobi matrix (Golub and Welsch, 1969).
gauss_legendre <- function(m) {
  k <- seq_len(m - 1L)
  off_diagonal <- k / sqrt(4 * k^2 - 1)
  jacobi <- matrix(0, m, m)
  jacobi[cbind(k, k + 1L)] <- off_diagonal
  jacobi[cbind(k + 1L, k)] <- off_diagonal
  decomposition <- eigen(jacobi, symmetric = TRUE)
  sorted <- order(decomposition$values)
  list(node = decomposition$values[sorted],
       weight = 2 * decomposition$vectors[1L, sorted]^2)
}

#' Print and plot a K-plot
#'
#' `print()` shows the variables, n, the ties broken, the envelope and the
#' first rows. `plot()` draws the K-plot in base graphics and `autoplot()`
#' as a ggplot: the points \eqn{(W_{i:n}, H_{(i)})}, the diagonal \eqn{H =
#' W} that independent variables follow, the curve \eqn{H = K_0(W) = W - W
#' \log W}{H = K0(W) = W - W log(W)}, the line \eqn{H = 0}, and the
#' simulated envelope of [kplot()] with `envelope = TRUE` as a shaded band.
#'
#' The curve: under perfect positive dependence every observation lies at
#' or below itself in both variables exactly where it does in one, so
#' \eqn{H_{(i)} = (i - 1)/(n - 1)}, close to the share u = i / (n + 1),
#' while \eqn{W_{i:n}} is close to \eqn{K_0^{-1}(u)}{K0^-1(u)}. The points
#' then lie on \eqn{H = K_0(W)}{H = K0(W)}, the upper bound of the plot.
#' Under perfect negative dependence no other observation lies below one in
#' both variables, so every H is 0.
#'
#' The band is pointwise: each \eqn{H_{(i)}}{H(i)} of independent data
#' falls outside it with probability at most about 1 - `level`. H takes
#' only the values k / (n - 1), and a value on a limit counts as inside, so
#' fewer points fall outside at small n: at level 0.95 (B = 199), K-plots
#' of independent data had on average 3.0% of their points outside at n =
#' 50, 3.8% at n = 500 and 4.8% at n = 2000 (simulated, 1000 data sets
#' per n). A few points outside are no evidence of
#' dependence; a run of them is.
#'
#' @param x,object A `"kplot"` object from [kplot()].
#' @param digits Significant digits for the values.
#' @param rows The number of rows to print: a whole number, 0 or more, or
#'   `Inf` for all.
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()], overriding the defaults; a per-point `col`,
#'   `bg`, `pch`, `cex` or `lwd` with one value per row of the data is
#'   matched to the points through `index`. Unused otherwise.
#' `autoplot()` shows the unit square unless the user's limits say
#' otherwise (`+ ggplot2::xlim(0, 0.5)` zooms in), with one unit as long
#' across as up, so that the diagonal runs at 45 degrees; the three curves
#' run across whatever range is shown. Its legend lies under the panel, and
#' one the user adds (`+ ggplot2::aes(colour = index)`) joins it there.
#'
#' @return `print()` and `plot()` return `x` invisibly; `autoplot()`
#'   returns a ggplot object whose data are the columns of the K-plot
#'   (`index`, `W`, `H`, and `lower` and `upper` with an envelope), so that
#'   a layer such as `ggplot2::aes(colour = index)` can use them.
#' @references
#' Genest, C. and Boies, J.-C. (2003). Detecting dependence with Kendall
#' plots. *The American Statistician*, **57**(4), 275\enc{–}{--}284.
#' \doi{10.1198/0003130032431}
#' @seealso [kplot()]
#' @name kplot-methods
#' @examples
#' set.seed(1)
#' kp <- kplot(faithful$eruptions, faithful$waiting, envelope = TRUE,
#'             ties = "random")
#' print(kp, rows = 3)
#' plot(kp)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(kp)
NULL

#' @rdname kplot-methods
#' @export
print.kplot <- function(x, digits = max(3L, getOption("digits") - 3L),
                        rows = 10L, ...) {
  digits <- check_digits(digits, sys.call())
  call <- sys.call()
  if (print_as_plain(x, "kplot", rows, digits, call)) return(invisible(x))
  n <- nrow(x)
  shown <- rows_to_show(rows, n, call)
  names <- attr(x, "varnames", exact = TRUE)
  given <- attr(x, "rows", exact = TRUE)
  cat(sprintf("K-plot of %s and %s: %d observations%s\n", names[1L],
              names[2L], n,
              if (given > n) sprintf(" (%d rows given)", given) else ""))
  cat(sprintf("  mean H %s (%s under independence)\n",
              format(mean(x$H), digits = digits),
              format(mean(x$W), digits = digits)))
  ties <- attr(x, "ties", exact = TRUE)
  if (any(ties > 0)) {
    cat(sprintf("  ties broken at random: %d tied values in %s, %d in %s\n",
                ties[[1L]], names[1L], ties[[2L]], names[2L]))
  }
  if (has_envelope(x)) {
    outside <- sum(x$H < x$lower | x$H > x$upper)
    cat(sprintf(paste("  pointwise %s%% envelope under independence (%d",
                      "permutations): %d points (%s%%) outside\n"),
                format(100 * attr(x, "level", exact = TRUE)),
                attr(x, "B", exact = TRUE), outside,
                format(100 * outside / n, digits = 2L)))
  }
  columns <- intersect(c("index", "W", "H", "lower", "upper"), names(x))
  values <- as.data.frame(unclass(x)[columns])
  print(values[seq_len(shown), , drop = FALSE], digits = digits,
        row.names = FALSE)
  if (n > shown) cat(more_note(n - shown, "row", "as.data.frame()"))
  invisible(x)
}

has_envelope <- function(x) all(c("lower", "upper") %in% names(x))

# The reference curves of a K-plot on a grid of W: the diagonal
# (independence), K0 (perfect positive dependence) and 0 (perfect negative
# dependence). The grid is denser near 0, where K0 is steep.
kplot_reference <- function(points = 201L) {
  w <- seq(0, 1, length.out = points)^2
  data.frame(W = w, independence = w, positive = kendall_K0(w),
             negative = 0)
}

# Titles, labels, legend texts and the look of the reference curves and
# the envelope, shared by plot() and autoplot(). The colours read on a
# white, a light grey and a dark grey background.
kplot_labels <- function(x) {
  names <- attr(x, "varnames", exact = TRUE)
  envelope <- if (has_envelope(x)) {
    sprintf("pointwise %s%% envelope under independence (B = %d)",
            format(100 * attr(x, "level", exact = TRUE)),
            attr(x, "B", exact = TRUE))
  }
  list(main = "Kendall plot",
       note = sprintf("%s and %s, n = %d", names[1L], names[2L],
                      attr(x, "n", exact = TRUE)),
       xlab = "W(i:n), expected H(i) under independence",
       ylab = "H(i), ordered share below in both",
       legend = c(independence = "independence: H = W",
                  positive = "perfect positive dependence: H = K0(W)",
                  negative = "perfect negative dependence: H = 0"),
       colour = c(independence = "#2166ac", positive = "#d95f02",
                  negative = "#00602b"),
       linetype = c(independence = "dashed", positive = "solid",
                    negative = "dotted"),
       envelope = envelope,
       envelope_fill = "#fdbf6f99")
}

#' @rdname kplot-methods
#' @export
plot.kplot <- function(x, ...) {
  validate_kplot(x, "x", sys.call())
  labels <- kplot_labels(x)
  reference <- kplot_reference()
  style <- point_style(nrow(x))
  defaults <- list(xlim = c(0, 1), ylim = c(0, 1), xlab = labels$xlab,
                   ylab = labels$ylab, main = labels$main, pch = style$pch,
                   cex = style$cex, col = style$col)
  args <- plot_arguments(defaults, list(...),
                         attr(x, "rows", exact = TRUE), x$index)
  # The points travel as names: plot.default() deparses its x and y for
  # its default labels, which for 10^5 values written out costs a third of
  # the plot. The frame comes first, then the band and the curves, then the
  # points over them.
  coordinates <- list2env(list(W = x$W, H = x$H), parent = baseenv())
  do.call(graphics::plot.default,
          c(list(x = quote(W), y = quote(H)), utils::modifyList(args, list(type = "n"))),
          envir = coordinates)
  envelope <- has_envelope(x)
  if (envelope) {
    graphics::polygon(c(x$W, rev(x$W)), c(x$lower, rev(x$upper)),
                      col = labels$envelope_fill, border = NA)
  }
  for (curve in names(labels$legend)) {
    graphics::lines(reference$W, reference[[curve]],
                    lty = labels$linetype[[curve]],
                    col = labels$colour[[curve]], lwd = 2)
  }
  if (!identical(args$type, "n")) {
    drawing <- intersect(names(args), c("pch", "cex", "col", "bg", "lwd",
                                        "type", "lty"))
    do.call(graphics::points, c(list(x = quote(W), y = quote(H)),
                                args[drawing]), envir = coordinates)
  }
  legend_args <- list("topleft", legend = unname(labels$legend),
                      lty = unname(labels$linetype), lwd = 2,
                      col = unname(labels$colour), bty = "n", cex = 0.8)
  if (envelope) {
    legend_args$legend <- c(legend_args$legend, labels$envelope)
    legend_args$lty <- c(legend_args$lty, NA)
    legend_args$col <- c(legend_args$col, NA)
    legend_args$fill <- c(NA, NA, NA, labels$envelope_fill)
    legend_args$border <- NA
  }
  do.call(graphics::legend, legend_args)
  graphics::mtext(labels$note, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

#' @rdname kplot-methods
#' @exportS3Method ggplot2::autoplot
autoplot.kplot <- function(object, ...) {
  validate_kplot(object, "object", sys.call())
  labels <- kplot_labels(object)
  curve_names <- unname(labels$legend)
  # The pronoun of the data mask; the local copy keeps R CMD check quiet.
  .data <- ggplot2::.data
  frame <- as.data.frame(unclass(object)[intersect(
    c("index", "W", "H", "lower", "upper"), names(object))])
  envelope_layers <- if (has_envelope(object)) {
    list(ggplot2::geom_ribbon(
           ggplot2::aes(x = .data$W, ymin = .data$lower, ymax = .data$upper,
                        fill = labels$envelope),
           data = frame, inherit.aes = FALSE),
         ggplot2::scale_fill_manual(
           values = labels$envelope_fill, name = NULL,
           guide = ggplot2::guide_legend(order = 2L)))
  }
  ggplot2::ggplot(frame, ggplot2::aes(.data$W, .data$H)) +
    envelope_layers +
    gg_kplot_curves(labels) +
    gg_points(nrow(object)) +
    ggplot2::scale_linetype_manual(
      values = stats::setNames(unname(labels$linetype), curve_names),
      breaks = curve_names, limits = curve_names, name = NULL,
      guide = ggplot2::guide_legend(
        order = 1L, ncol = 1L,
        override.aes = list(colour = unname(labels$colour)))) +
    # W and H are shares on one scale, so one unit is as long across as up
    # and the diagonal runs at 45 degrees; the unit square is the default
    # range, which a user's xlim() or scale_x_continuous() replaces.
    ggplot2::coord_equal() +
    ggplot2::labs(title = labels$main, subtitle = labels$note,
                  x = labels$xlab, y = labels$ylab) +
    # Below the panel, as a column, since the curves' names are long; the
    # layout of any legend a user adds (+ aes(colour = index)) is left to
    # ggplot2, so a colour bar lies along the bottom like the others.
    ggplot2::theme(legend.position = "bottom", legend.box = "vertical",
                   legend.box.just = "left",
                   legend.spacing.y = ggplot2::unit(0, "pt"),
                   legend.key.width = ggplot2::unit(2.5, "lines")) +
    gg_default_range(c(0, 1), c(0, 1))
}

# K0 on [0, 1], NA elsewhere (where W cannot lie).
kendall_K0_on_unit <- function(w) {
  inside <- !is.na(w) & w >= 0 & w <= 1
  value <- rep(NA_real_, length(w))
  value[inside] <- kendall_K0(w[inside])
  value
}

# The three reference curves of the K-plot as layers that hold at any
# range: the diagonal and H = 0 as lines across the whole panel, K0 as a
# function evaluated over the range shown (and only on [0, 1], where it is
# defined), so that a user's limits cut none of them short. Each has its
# fixed colour, so that the colour scale stays free for the user's points
# (+ aes(colour = index)); the legend takes the colours from override.aes.
gg_kplot_curves <- function(labels) {
  .data <- ggplot2::.data
  curve <- function(name) {
    factor(labels$legend[[name]], levels = unname(labels$legend))
  }
  list(
    ggplot2::geom_abline(
      ggplot2::aes(intercept = 0, slope = 1, linetype = .data$curve),
      data = data.frame(curve = curve("independence")), key_glyph = "path",
      colour = labels$colour[["independence"]], linewidth = 0.9),
    ggplot2::geom_function(
      ggplot2::aes(linetype = curve("positive")),
      fun = kendall_K0_on_unit,
      n = 401L, na.rm = TRUE, inherit.aes = FALSE,
      colour = labels$colour[["positive"]], linewidth = 0.9),
    ggplot2::geom_hline(
      ggplot2::aes(yintercept = 0, linetype = .data$curve),
      data = data.frame(curve = curve("negative")), key_glyph = "path",
      colour = labels$colour[["negative"]], linewidth = 0.9))
}

#' @rdname kplot-methods
#' @export
`[.kplot` <- function(x, ...) {
  validate_kplot(x, "x", sys.call())
  # W depends on n, so part of a K-plot is no K-plot: a plain data frame.
  class(x) <- "data.frame"
  attr(x, "n") <- attr(x, "rows") <- attr(x, "varnames") <- NULL
  attr(x, "ties") <- attr(x, "level") <- attr(x, "B") <- NULL
  subset_or_refuse(x[...], sys.call())
}
