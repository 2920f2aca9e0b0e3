#' Kendall plot (K-plot) of two variables
#'
#' Computes the Kendall plot of Genest and Boies (2003), the companion of the
#' chi-plot in the copula literature: the ordered shares \eqn{H_{(i)}} of
#' observations lying at or below each observation in both variables,
#' against their expected values \eqn{W_{i:n}} under independence.
#'
#' For observation i of n,
#' \deqn{H_i = \#\{j \ne i : x_j \le x_i, y_j \le y_i\} / (n - 1),}{H_i = #{j != i : x_j <= x_i and y_j <= y_i} / (n - 1),}
#' counted as in [chiplot()]: ties count, and a missing value never counts.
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
#' warning says how many tied values each variable has (values equal to an
#' earlier one), and the attribute `ties` keeps the two counts. Call
#' [set.seed()] first for a reproducible K-plot; a variable without ties
#' draws no random numbers, so data without ties give the same K-plot, and
#' leave the random stream where it was, as before.
#'
#' \if{html}{\figure{eustock-kplot.png}{options: width="100\%" alt="Daily log-returns of DAX and CAC and their Kendall plot"}}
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
#' @param na.action What to do with rows where `x` or `y` is missing: a
#'   function such as [stats::na.omit()] (the default; incomplete rows are
#'   dropped before counting and n counts the complete rows) or
#'   [stats::na.pass()] (every row stays; a row with a missing value counts
#'   no other row and is counted by none, so its H is 0), or its name.
#'   [stats::na.fail()] stops on a missing value.
#' @return An object of class `"kplot"`: a data frame with one row per
#'   observation used, sorted by H, and the columns
#'   \describe{
#'     \item{index}{the row of the data, counted from 1, that the H belongs
#'       to (rows of equal H in row order);}
#'     \item{W}{\eqn{W_{i:n}}, the expected i-th smallest H under
#'       independence;}
#'     \item{H}{\eqn{H_{(i)}}, the i-th smallest H.}
#'   }
#'   Its attributes are `n` (the number of observations counted), `rows`
#'   (the number of rows given), `varnames` (the names of the two
#'   variables) and `ties` (the numbers of tied values of x and y, broken
#'   at random; see Ties).
#' @references
#' Genest, C. and Boies, J.-C. (2003). Detecting dependence with Kendall
#' plots. *The American Statistician*, **57**(4), 275--284.
#' \doi{10.1198/0003130032431}
#'
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253--265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Denuit, M. and Lambert, P. (2005). Constraints on concordance measures
#' in bivariate discrete data. *Journal of Multivariate Analysis*, **93**,
#' 40--57. \doi{10.1016/j.jmva.2004.01.004}
#'
#' Genest, C. and \enc{Nešlehová}{Neslehova}, J. (2007). A primer on
#' copulas for count data. *ASTIN Bulletin*, **37**(2), 475--515.
#' \doi{10.2143/AST.37.2.2024077}
#' @seealso [plot.kplot()] draws it; [chiplot()] is the chi-plot of the same
#'   pair.
#' @export
#' @examples
#' # Eruption times are rounded, so some are tied: the ties are broken at
#' # random (with a warning), reproducibly after set.seed().
#' set.seed(1)
#' kp <- kplot(faithful$eruptions, faithful$waiting)
#' kp
#' plot(kp)
#'
#' # Daily log-returns of two stock indices: strong positive dependence.
#' returns <- diff(log(EuStockMarkets))
#' plot(kplot(returns[, c("DAX", "CAC")]))
#'
#' # Discrete variables: cylinders and gears of 32 cars, negatively
#' # dependent (Kendall's tau -0.51): the points fall below the diagonal.
#' plot(kplot(mtcars$cyl, mtcars$gear))
kplot <- function(x, y = NULL, na.action = na.omit) {
  call <- sys.call()
  used <- variable_pair(x, y, label_of(substitute(x)), label_of(substitute(y)),
    na.action, "so it ties the observations and the K-plot carries no information about dependence",
    call)
  n <- length(used$x)
  if (n < 2L) {
    stop_for_call(sprintf(
      "'x' and 'y' must have at least two complete observations for a K-plot; they have %d.",
      n), call)
  }
  untied <- break_ties(used$x, used$y)
  warn_ties(untied$tied, if (is.null(y)) used$names else c("x", "y"),
            !is.null(y), call)
  shares <- kendall_shares(untied$x, untied$y)
  # Stable order: rows of equal H stay in row order.
  sorted <- order(shares, method = "radix")
  new_kplot(index = used$rows[sorted], W = kendall_expected(n),
            H = shares[sorted], rows = used$n_rows, varnames = used$names,
            ties = untied$tied)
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
# without ties is left as it is and draws no random numbers, so the
# user's random stream does not move.
break_ties <- function(x, y) {
  tied <- c(x = tie_count(x), y = tie_count(y))
  if (tied[["x"]]) x <- rank(x, na.last = "keep", ties.method = "random")
  if (tied[["y"]]) y <- rank(y, na.last = "keep", ties.method = "random")
  list(x = x, y = y, tied = tied)
}

# The number of values equal to an earlier value (missing values aside):
# n minus the number of distinct values.
tie_count <- function(v) {
  present <- v[!is.na(v)]
  length(present) - length(unique(present))
}

# One warning for the ties of both variables: "'x' has 29 tied values and
# 'y' 29; ...". `arguments` is TRUE when the variables were given as 'x' and
# 'y', FALSE when they are the columns `names` of 'x'.
warn_ties <- function(tied, names, arguments, call) {
  if (!any(tied > 0)) return(invisible())
  subject <- if (arguments) sprintf("'%s'", names) else
    sprintf("column '%s' of 'x'", names)
  which_tied <- which(tied > 0)
  first <- which_tied[1L]
  text <- sprintf("%s has %d tied %s", subject[first], tied[[first]],
                  plural("value", tied[[first]]))
  if (length(which_tied) == 2L) {
    text <- sprintf("%s and %s %d", text, subject[2L], tied[[2L]])
  }
  warning(simpleWarning(sprintf(paste(
    "%s; the ties were broken at random, as W assumes continuous data",
    "(set.seed() makes the result reproducible)."), text), call))
}

new_kplot <- function(index, W, H, rows, varnames, ties = c(x = 0L, y = 0L)) {
  frame <- data.frame(index = as.integer(index), W = W, H = H)
  validate_kplot(structure(frame, n = nrow(frame), rows = as.integer(rows),
                           varnames = varnames, ties = ties,
                           class = c("kplot", "data.frame")))
}

# The methods rely on these: one row per observation, H sorted, W and H
# shares, and the attributes the labels and notes use.
validate_kplot <- function(x) {
  problem <- NULL
  if (!is.data.frame(x) || !identical(names(x), c("index", "W", "H"))) {
    problem <- "it must be a data frame with the columns index, W and H"
  } else if (!is.integer(x$index) || !is.double(x$W) || !is.double(x$H)) {
    problem <- "'index' must be integer, 'W' and 'H' double"
  } else if (is.unsorted(x$H) || is.unsorted(x$W)) {
    problem <- "'W' and 'H' must be sorted increasingly"
  } else if (any(x$W < 0 | x$W > 1 | x$H < 0 | x$H > 1)) {
    problem <- "'W' and 'H' must lie between 0 and 1"
  } else if (!identical(attr(x, "n", exact = TRUE), nrow(x))) {
    problem <- "its attribute 'n' must be its number of rows"
  } else if (!is.character(attr(x, "varnames")) ||
             length(attr(x, "varnames")) != 2L) {
    problem <- "its attribute 'varnames' must hold two names"
  }
  if (!is.null(problem)) {
    stop(sprintf("This is not a valid K-plot: %s.", problem), call. = FALSE)
  }
  x
}

# H_i for every observation, in the order given. A missing value never
# counts: a row with one counts nobody (its H is 0) and nobody counts it,
# while n, the denominator, includes it.
kendall_shares <- function(x, y) {
  complete <- !is.na(x) & !is.na(y)
  counts <- numeric(length(x))
  # Each complete row also counts itself; take that out.
  counts[complete] <- joint_counts(x[complete], y[complete]) - 1
  counts / (length(x) - 1)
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
  by_x <- order(x, y, method = "radix")
  x_sorted <- x[by_x]
  a <- max_ranks(y)[by_x]
  counts <- at_most_before(a)
  same_as_next <- c(x_sorted[-1L] == x_sorted[-n] & a[-1L] == a[-n], FALSE)
  if (any(same_as_next)) {
    last_of_run <- rev(cummin(rev(ifelse(same_as_next, n, seq_len(n)))))
    counts <- counts[last_of_run]
  }
  result <- numeric(n)
  result[by_x] <- counts
  result
}

# Ranks with ties at their highest place, so that v_j <= v_i exactly when
# rank[j] <= rank[i]; from one radix order rather than rank().
max_ranks <- function(v) {
  n <- length(v)
  sorted <- order(v, method = "radix")
  value <- v[sorted]
  run_ends <- c(which(value[-1L] != value[-n]), n)
  ranks <- integer(n)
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
# a_q <= a_p}. Keep the rows in an order where each block is contiguous
# and sorted by (a, position); then that number is a running count of the
# first-half rows of the block up to p: one cumsum() for all blocks. A
# stable partition on the next digit (order() of a logical) keeps the
# sub-blocks contiguous and sorted; their order among themselves is
# immaterial. About 20 steps at n = 10^6, each a dozen passes over the
# data; no key combines two numbers, so nothing nears 2^53.
#
# Positions from n to size - 1 pad every block to full size, so that each
# block before a given one holds exactly half of its rows in first halves;
# padding lies after every row, so it is counted by none. Bit operations
# need 32-bit integers; `wide` does the same in doubles beyond 2^30 rows.
at_most_before <- function(a, wide = length(a) > 2^30) {
  n <- length(a)
  size <- 2^ceiling(log2(max(n, 1)))
  if (wide) {
    size <- as.double(size)
    has_digit <- function(v, digit) (v %/% digit) %% 2 == 1
  } else {
    size <- as.integer(size)
    has_digit <- function(v, digit) bitwAnd(v, digit) != 0L
  }
  zero <- size - size
  position <- c(order(a, method = "radix") - 1L, seq_len(size - n) + n - 1L) +
    zero
  counts <- integer(size) + zero
  run <- size %/% 2L
  while (run >= 1L) {
    blocks <- size %/% (2L * run)
    in_second_half <- has_digit(position, run)
    # Rows in first halves of the earlier blocks: `run` per block.
    earlier <- rep.int(seq.int(zero, by = run, length.out = blocks),
                       rep.int(2L * run, blocks))
    first_half_so_far <- cumsum(!in_second_half) - earlier
    counts <- counts + in_second_half * first_half_so_far
    partition <- order(in_second_half, method = "radix")
    position <- position[partition]
    counts <- counts[partition]
    run <- run %/% 2L
  }
  result <- numeric(size)
  # Each row also counts itself.
  result[position + 1L] <- counts + 1
  result[seq_len(n)]
}

# K0(w) = w - w log(w), the distribution function of H under independence;
# K0(0) = 0.
kendall_K0 <- function(w) {
  ifelse(w > 0, w - w * log(w), 0)
}

# The inverse of K0 on [0, 1]. In t = -log(w) the equation K0(w) = u reads
# h(t) = log1p(t) - t - log(u) = 0, with h decreasing and concave, so
# Newton's method started right of the root (at L + sqrt(2 L), L = -log(u),
# since 1 + s + s^2/2 <= exp(s)) falls monotonically onto it, in five
# steps on [1e-300, 1]. Near u = 1, where t is small, h loses digits to
# cancellation and the last steps dither at 1e-15 t, so the stop is at
# 1e-13 t rather than at the last bit.
kendall_K0_inverse <- function(u) {
  L <- -log(u)
  t <- L + sqrt(2 * L)
  for (iteration in 1:50) {
    step <- (log1p(t) - t + L) * (1 + t) / t
    step[!is.finite(step)] <- 0
    t <- t + step
    if (all(abs(step) <= 1e-13 * t)) break
  }
  w <- exp(-t)
  w[u >= 1] <- 1
  w[u <= 0] <- 0
  w
}

# W_{i:n} for i = 1..n. With u = K0(w) the integral is the mean of
# K0^-1(U), U ~ Beta(i, n + 1 - i): smooth in the middle, steep near u = 1,
# where K0^-1 has a square-root end (K0'(1) = 0).
kendall_expected <- function(n) {
  if (n <= 1000L) return(kendall_expected_quadrature(seq_len(n), n))
  i <- seq_len(n)
  mean_u <- i / (n + 1)
  var_u <- mean_u * (1 - mean_u) / (n + 2)
  w <- kendall_K0_inverse(mean_u)
  t <- -log(w)
  # Second-order expansion: (K0^-1)''(u) = 1 / (t^3 w).
  W <- w + var_u / (2 * t^3 * w)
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
#' `print()` shows the variables, n and the first rows. `plot()` draws the
#' K-plot in base graphics and `autoplot()` as a ggplot: the points
#' \eqn{(W_{i:n}, H_{(i)})}, the diagonal \eqn{H = W} that independent
#' variables follow, the curve \eqn{H = K_0(W) = W - W \log W}{H = K0(W) =
#' W - W log(W)} and the line \eqn{H = 0}.
#'
#' The curve: under perfect positive dependence every observation lies at
#' or below itself in both variables exactly where it does in one, so
#' \eqn{H_{(i)} = (i - 1)/(n - 1)}, close to the share u = i / (n + 1),
#' while \eqn{W_{i:n}} is close to \eqn{K_0^{-1}(u)}{K0^-1(u)}. The points
#' then lie on \eqn{H = K_0(W)}{H = K0(W)}, the upper bound of the plot.
#' Under perfect negative dependence no other observation lies below one in
#' both variables, so every H is 0.
#'
#' @param x,object A `"kplot"` object from [kplot()].
#' @param digits Significant digits for the values.
#' @param rows The number of rows to print.
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()], overriding the defaults; a per-point `col`,
#'   `bg`, `pch`, `cex` or `lwd` with one value per row of the data is
#'   matched to the points through `index`. Unused otherwise.
#' @return `print()` and `plot()` return `x` invisibly; `autoplot()`
#'   returns a ggplot object.
#' @references
#' Genest, C. and Boies, J.-C. (2003). Detecting dependence with Kendall
#' plots. *The American Statistician*, **57**(4), 275--284.
#' \doi{10.1198/0003130032431}
#' @seealso [kplot()]
#' @name kplot-methods
#' @examples
#' kp <- kplot(faithful$eruptions, faithful$waiting)
#' print(kp, rows = 3)
#' plot(kp)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(kp)
NULL

#' @rdname kplot-methods
#' @export
print.kplot <- function(x, digits = max(3L, getOption("digits") - 3L),
                        rows = 10L, ...) {
  names <- attr(x, "varnames")
  n <- attr(x, "n", exact = TRUE)
  given <- attr(x, "rows", exact = TRUE)
  cat(sprintf("K-plot of %s and %s: %d observations%s\n", names[1L],
              names[2L], n,
              if (isTRUE(given > n)) sprintf(" (%d rows given)", given) else ""))
  if (n) {
    cat(sprintf("  mean H %s (%s under independence)\n",
                format(mean(x$H), digits = digits),
                format(mean(x$W), digits = digits)))
    values <- data.frame(index = x$index, W = x$W, H = x$H)
    print(utils::head(values, rows), digits = digits, row.names = FALSE)
    if (n > rows) {
      cat(sprintf("... %d more rows; as.data.frame() gives them all\n",
                  n - rows))
    }
  }
  invisible(x)
}

# The reference curves of a K-plot on a grid of W: the diagonal
# (independence), K0 (perfect positive dependence) and 0 (perfect negative
# dependence). The grid is denser near 0, where K0 is steep.
kplot_reference <- function(points = 201L) {
  w <- seq(0, 1, length.out = points)^2
  data.frame(W = w, independence = w, positive = kendall_K0(w),
             negative = 0)
}

# Titles, labels and the legend texts, shared by plot() and autoplot().
kplot_labels <- function(x) {
  names <- attr(x, "varnames")
  list(main = "Kendall plot",
       note = sprintf("%s and %s, n = %d", names[1L], names[2L],
                      attr(x, "n", exact = TRUE)),
       xlab = "W(i:n), expected H(i) under independence",
       ylab = "H(i), ordered share below in both",
       legend = c(independence = "independence: H = W",
                  positive = "perfect positive dependence: H = K0(W)",
                  negative = "perfect negative dependence: H = 0"))
}

#' @rdname kplot-methods
#' @export
plot.kplot <- function(x, ...) {
  labels <- kplot_labels(x)
  reference <- kplot_reference()
  defaults <- list(xlim = c(0, 1), ylim = c(0, 1), xlab = labels$xlab,
                   ylab = labels$ylab, main = labels$main, pch = 20, cex = 0.7,
                   col = if (nrow(x) > 2000L) "#00000040" else "black")
  args <- plot_arguments(defaults, list(...),
                         attr(x, "rows", exact = TRUE), x$index)
  do.call(graphics::plot.default, c(list(x = x$W, y = x$H), args))
  graphics::lines(reference$W, reference$independence, lty = 2,
                  col = "grey30")
  graphics::lines(reference$W, reference$positive, lty = 1, col = "#d95f02",
                  lwd = 2)
  graphics::lines(reference$W, reference$negative, lty = 3, col = "#1b9e77",
                  lwd = 2)
  graphics::legend("topleft", legend = unname(labels$legend),
                   lty = c(2, 1, 3), lwd = c(1, 2, 2),
                   col = c("grey30", "#d95f02", "#1b9e77"), bty = "n",
                   cex = 0.8)
  graphics::mtext(labels$note, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

#' @rdname kplot-methods
#' @exportS3Method ggplot2::autoplot
autoplot.kplot <- function(object, ...) {
  labels <- kplot_labels(object)
  reference <- kplot_reference()
  curves <- data.frame(
    W = rep(reference$W, 3L),
    H = c(reference$independence, reference$positive, reference$negative),
    curve = factor(rep(unname(labels$legend), each = nrow(reference)),
                   levels = unname(labels$legend)))
  # The pronoun of the data mask; the local copy keeps R CMD check quiet.
  .data <- ggplot2::.data
  ggplot2::ggplot(data.frame(W = object$W, H = object$H),
                  ggplot2::aes(.data$W, .data$H)) +
    ggplot2::geom_line(ggplot2::aes(linetype = .data$curve,
                                    colour = .data$curve),
                       data = curves) +
    ggplot2::geom_point(size = 0.8,
                        alpha = if (nrow(object) > 2000L) 0.25 else 1) +
    ggplot2::scale_linetype_manual(values = c("dashed", "solid", "dotted"),
                                   name = NULL) +
    ggplot2::scale_colour_manual(values = c("grey30", "#d95f02", "#1b9e77"),
                                 name = NULL) +
    ggplot2::coord_equal(xlim = c(0, 1), ylim = c(0, 1)) +
    ggplot2::labs(title = labels$main, subtitle = labels$note,
                  x = labels$xlab, y = labels$ylab) +
    ggplot2::theme(legend.position = "bottom", legend.direction = "vertical")
}

#' @rdname kplot-methods
#' @export
`[.kplot` <- function(x, ...) {
  # W depends on n, so part of a K-plot is no K-plot: a plain data frame.
  class(x) <- "data.frame"
  attr(x, "n") <- attr(x, "rows") <- attr(x, "varnames") <- NULL
  x[...]
}
