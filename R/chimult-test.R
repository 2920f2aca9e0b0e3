#' Permutation test of independence of blocks, with a Q-Q envelope
#'
#' Tests whether the blocks of columns of `X` are mutually independent with
#' the multivariate statistic of [chimult()], calibrated by permuting the
#' rows of each block against the others. The permutations also give the
#' pointwise envelope of the normal Q-Q plot that `plot()` draws.
#'
#' The statistic is \eqn{T = \mathrm{mean}(s_i^2)}{T = mean(s_i^2)} over the
#' finite values \eqn{s_i} of [chimult()]. In each of the `B` replicates
#' every block after the first is permuted by a random row permutation of
#' its own, which keeps the dependence within blocks and breaks it between
#' them. The p-value is \eqn{(1 + \#\{T_b \ge T\}) / (B + 1)}{(1 + #{T_b >=
#' T}) / (B + 1)} (Phipson and Smyth, 2010), exact for any `B`. Replicates
#' run as for [chiplot_test()]: the same seed gives the same result under
#' any `future::plan()`.
#'
#' A Q-Q plot of one sample against the identity line misleads: the values
#' of one sample are correlated (they share the data), so even independent
#' blocks bend away from the line, and a single independent sample leaves a
#' 95% band around the identity line most of the time. The envelope is made
#' from the permutations instead (Atkinson, 1985; Davison and Hinkley, 1997): for the k-th smallest value, the `(1 - level) / 2` and
#' `(1 + level) / 2` quantiles of the k-th smallest values of the
#' replicates, and their median as the reference line. It is pointwise:
#' each order statistic lies inside with probability `level`.
#'
#' @section Level and power:
#' Measured by simulation on two independent standard normal columns
#' (1000 data sets, B = 199, alpha = 0.05): rejection rates 0.057 at n = 50
#' and 0.049 at n = 200; power at n = 100 0.835 against normal data with
#' correlation 0.3 and 0.951 against y = x^2 + 2 e (Kendall's test: 0.842
#' and 0.087). The figures of [chiplot_test()] are on its help page.
#'
#' @param X A numeric matrix or data frame, as for [chimult()], with at
#'   least two complete rows.
#' @param D The block sizes, as for [chimult()]; at least two blocks.
#' @param B The number of permutations: a whole number from 1 to
#'   1,000,000 (see [brenzel-parallel]).
#' @param na.action What to do with incomplete rows; the default
#'   [stats::na.omit()] tests the complete rows.
#' @param level The pointwise level of the Q-Q envelope.
#' @param null How the blocks are moved against each other under the null
#'   hypothesis: `"permute"` (the default) gives each block after the first
#'   a random row order; `"shift"` turns its rows round by a lag of its
#'   own, which keeps the serial dependence of time series (see the section
#'   on time series in [chiplot_test()]). The lags of the blocks after the
#'   first form a group of \eqn{n^{k-1}}{n^(k - 1)} shifts for k blocks;
#'   when `B` reaches the \eqn{n^{k-1} - 1}{n^(k - 1) - 1} that move
#'   something, every one is used once (`parameter` reports their number,
#'   `exact` is `TRUE`, and the p-value is exact, at least
#'   \eqn{1 / n^{k-1}}{1 / n^(k - 1)}); with fewer, `B` of them are drawn
#'   without replacement, for which the p-value on B + 1 is exact too.
#' @param center Where the comparisons start from, as for [chimult()]:
#'   `"none"`, `"median"`, `"mean"` or one value per column; the columns
#'   are centred once, on the complete rows, before the replicates.
#' @return An object of class `c("chimult_test", "htest")`, printed by R's
#'   method for tests followed by the Monte Carlo standard error of the
#'   p-value, \eqn{\sqrt{p (1 - p) / B}}{sqrt(p (1 - p) / B)}, with the
#'   elements of R's tests: `statistic`; `parameter`, the number of rows
#'   tested `n` and of permutations `B`; `p.value`; `estimate`, the excess
#'   of the statistic over its mean under the null (the mean of the
#'   replicates), about 0 for independent blocks; `null.value` (0);
#'   `alternative` (`"greater"`); `method`, the same for every data set;
#'   and `data.name`. Also `null`, the null draw used; `exact`, `TRUE`
#'   when every shift was used; `values`, the
#'   [chimult()] values of the tested rows; `replicates`, the statistic of
#'   each permutation; and `envelope`, a data frame with one row per finite
#'   value, in increasing order: `lower`, `median` and `upper` of the
#'   permutations' order statistics, with the attribute `level`.
#' @references
#' Atkinson, A. C. (1985). *Plots, Transformations and Regression*. Oxford
#' University Press.
#'
#' Davison, A. C. and Hinkley, D. V. (1997). *Bootstrap Methods and their
#' Application*. Cambridge University Press.
#'
#' Phipson, B. and Smyth, G. K. (2010). Permutation p-values should never
#' be zero: calculating exact p-values when permutations are randomly
#' drawn. *Statistical Applications in Genetics and Molecular Biology*,
#' **9**(1), article 39. \doi{10.2202/1544-6115.1585}
#' @seealso [chimult()], [plot.chimult_test()], [chiplot_test()]
#' @export
#' @examples
#' set.seed(1)
#' test <- chimult_test(iris[1:4], D = c(2, 2), B = 199, center = "median")
#' test
#' plot(test)
#'
#' # The same blocks named with a formula: sepals against petals.
#' chimult_test(~ Sepal.Length + Sepal.Width | Petal.Length + Petal.Width,
#'              data = iris, B = 199, center = "median")
chimult_test <- function(X, ...) {
  UseMethod("chimult_test")
}

#' @rdname chimult_test
#' @export
chimult_test.default <- function(X, D = rep(1L, ncol(X)), B = 999,
                                 na.action = na.omit, level = 0.95,
                                 null = c("permute", "shift"),
                                 center = "none", ...) {
  call <- user_call("chimult_test")
  chkDots(...)
  X_label <- data_label(substitute(X), "X")
  X <- numeric_matrix(X, call)
  D <- block_sizes(D, call, ncol(X))
  check_block_sum(D, ncol(X), call)
  chimult_test_of_matrix(X, D, X_label, B, na.action, level, null, center,
                         missing(center), call)
}

#' @rdname chimult_test
#' @param formula A one-sided formula naming the columns block by block,
#'   the blocks separated by `|`, as for [chimult()]: `~ a + b | c + d`.
#' @param data A data frame holding the variables of `formula`.
#' @param subset The rows of `data` to use: a logical expression or row
#'   numbers, evaluated in `data`.
#' @export
chimult_test.formula <- function(formula, data = NULL, subset,
                                 na.action = na.omit, B = 999, level = 0.95,
                                 null = c("permute", "shift"),
                                 center = "none", ...) {
  call <- user_call("chimult_test")
  chkDots(...)
  blocks <- formula_blocks(formula, data, substitute(subset), call)
  chimult_test_of_matrix(blocks$X, blocks$D, label_of(formula[[2L]]), B,
                         na.action, level, null, center, missing(center),
                         call)
}

# The test of a checked matrix and block sizes; `warn_center` is TRUE
# when `center` was left to its default.
chimult_test_of_matrix <- function(X, D, X_label, B, na.action, level, null,
                                   center, warn_center, call) {
  null <- one_of(null, c("permute", "shift"), "null", call)
  data_name <- sprintf("%s (blocks of %s columns)", X_label,
                       paste(D, collapse = " + "))
  B <- replicate_count(B, call)
  level <- check_levels(level, call)
  if (length(level) != 1L) {
    stop_for_call("'level' must be a single level for the envelope.", call)
  }
  if (length(D) < 2L) {
    stop_for_call(
      "'D' must have at least two blocks: the test is of independence between blocks.",
      call)
  }
  center <- check_center(center, ncol(X), call)
  complete <- chimult_rows(X, na.action, call)
  if (nrow(complete$data) < 2L) {
    stop_for_call(sprintf(paste(
      "'X' must have at least two complete rows for the test; it has %d."),
      nrow(complete$data)), call)
  }
  complete$data <- centre_columns(complete$data, center, colnames(X), call,
                                  warn = warn_center)
  row_names <- rownames(X)
  X <- complete$data
  values <- .Call(C_chimult, X, D)
  observed_sorted <- sort(values[is.finite(values)])
  observed <- block_mean_square(observed_sorted)
  lags <- if (null == "shift") {
    block_shift_lags(nrow(X), length(D) - 1L, B)
  }
  draws <- run_replicates(if (is.null(lags)) B else nrow(lags),
                          chimult_null_replicate(X, D, null, lags),
                          seed = is.null(lags),
                          what = sprintf("chimult_test %s", null_noun(null)),
                          work = as.double(nrow(X))^2 * ncol(X))
  replicates <- vapply(draws, block_mean_square, numeric(1L))
  names(observed) <- "mean(chimult^2)"
  new_chimult_test(list(
    statistic = observed,
    parameter = c(n = nrow(X), B = length(draws)),
    p.value = permutation_p_value(observed, replicates),
    # How far the mean square lies above its mean under the null: about 0
    # for independent blocks, on the scale of the statistic, whose values
    # are standardised to variance about 1.
    estimate = c("excess mean(chimult^2)" = unname(observed) - mean(replicates)),
    null.value = c("excess mean(chimult^2)" = 0),
    alternative = "greater",
    method = sprintf("Block %s test of independence (mean squared chimult)",
                     if (null == "shift") "circular-shift" else "permutation"),
    data.name = data_name,
    null = null,
    exact = !is.null(lags) && nrow(lags) == as.double(nrow(X))^(length(D) - 1L) - 1,
    values = structure(values_by_row(values, complete, row_names), D = D,
                       class = "chimult"),
    replicates = replicates,
    envelope = order_statistic_envelope(observed_sorted, draws, level)))
}

# The test statistic of sorted finite values: 0 when there are none, since
# then nothing shows dependence. (chipairs() has its own mean_square(),
# NA for no points, so the two must not share a name.)
block_mean_square <- function(sorted) {
  if (length(sorted)) mean(sorted * sorted) else 0
}

# One replicate under the null: every block after the first gets its own
# row order, a random permutation, or with `lags` (one row per replicate,
# one column per block after the first; see block_shift_lags()) its rows
# turned round by its lag. The replicate returns its finite values sorted,
# for the statistic and the envelope.
chimult_null_replicate <- function(X, D, null = "permute", lags = NULL) {
  force(X)
  force(D)
  force(null)
  force(lags)
  n <- nrow(X)
  ends <- cumsum(D)
  starts <- ends - D + 1L
  function(i) {
    moved <- X
    for (k in seq_along(D)[-1L]) {
      columns <- starts[k]:ends[k]
      rows <- if (is.null(lags)) {
        null_draw(seq_len(n), null)
      } else {
        shift_by(seq_len(n), lags[i, k - 1L])
      }
      moved[, columns] <- X[rows, columns, drop = FALSE]
    }
    values <- .Call(C_chimult, moved, D)
    sort(values[is.finite(values)])
  }
}

# One permutation of the blocks.
chimult_permutation <- function(X, D) chimult_null_replicate(X, D, "permute")

# Pointwise envelope of the order statistics: the quantiles of the k-th
# smallest value over the replicates that have as many finite values as the
# data (all of them, unless the data hold non-finite values).
order_statistic_envelope <- function(observed_sorted, draws, level) {
  m <- length(observed_sorted)
  usable <- draws[lengths(draws) == m]
  probs <- c((1 - level) / 2, 0.5, (1 + level) / 2)
  bounds <- if (m && length(usable)) {
    sorted_draws <- matrix(unlist(usable), nrow = m)
    t(apply(sorted_draws, 1L, stats::quantile, probs = probs, names = FALSE))
  } else {
    matrix(NA_real_, m, 3L)
  }
  structure(data.frame(lower = bounds[, 1L], median = bounds[, 2L],
                       upper = bounds[, 3L]),
            level = level)
}

new_chimult_test <- function(test) {
  test <- structure(test, class = c("chimult_test", "htest"))
  validate_chimult_test(test)
  test
}

# Says what is wrong with a test that is not as chimult_test() made it;
# returns `x` invisibly when it is sound.
validate_chimult_test <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- test_problem(x)
  if (is.null(problem)) problem <- chimult_test_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "block test", problem,
                 "chimult_test() of the data makes a new one.", call)
  }
  invisible(x)
}

chimult_test_problem <- function(x) {
  values_problem <- chimult_problem(x[["values"]])
  if (!is.null(values_problem)) {
    return(sprintf("its element 'values' is not a block statistic (%s)",
                   values_problem))
  }
  envelope <- x[["envelope"]]
  if (!is.data.frame(envelope) ||
      !identical(names(envelope), c("lower", "median", "upper")) ||
      !all(vapply(envelope, is.numeric, logical(1L)))) {
    return("its element 'envelope' is not a data frame of numeric columns 'lower', 'median' and 'upper'")
  }
  if (nrow(envelope) != sum(is.finite(x[["values"]]))) {
    return("its element 'envelope' does not have one row per finite value")
  }
  if (any(envelope$lower > envelope$median | envelope$median > envelope$upper,
          na.rm = TRUE)) {
    return("its envelope has a 'lower' above its 'median' or 'upper'")
  }
  level <- attr(envelope, "level", exact = TRUE)
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    return("the attribute 'level' of its envelope is not a level between 0 and 1")
  }
  NULL
}

#' @rdname chimult_test
#' @param x A `"chimult_test"` object, for `print()`.
#' @param digits As for [print.htest()][stats::print.htest].
#' @param ... For the test, unused (a warning names any argument given
#'   here); for `print()`, passed on to [print.htest()][stats::print.htest].
#' @export
print.chimult_test <- function(x, digits = getOption("digits"), ...) {
  digits <- check_digits(digits, sys.call())
  validate_chimult_test(x, "x", sys.call())
  NextMethod()
  cat(monte_carlo_note(x))
  invisible(x)
}

# What the Q-Q plot of a test draws: the finite values in increasing order
# against standard normal quantiles, with the envelope and its median, and
# the name of each value's row.
qq_envelope_points <- function(test) {
  values <- as.vector(test$values)
  names <- names(test$values)
  if (is.null(names)) names <- as.character(seq_along(values))
  finite <- which(is.finite(values))
  order <- finite[order(values[finite])]
  data.frame(name = names[order],
             normal = stats::qnorm(stats::ppoints(length(order))),
             observed = values[order], test$envelope)
}

# The envelope and its median drawn so that both stand out on a white
# panel, on ggplot2's grey one and on a dark one: a light blue band, lighter
# than a dark panel and darker than a light one, with a dark blue edge; the
# median always lies on the band, so a dark red line shows on any theme.
envelope_colours <- function() {
  list(fill = grDevices::adjustcolor("#9ECAE1", alpha.f = 0.6),
       edge = "#2171B5", median = "#B2182B")
}

qq_envelope_title <- function(test) {
  list(main = sprintf("Q-Q plot with permutation envelope (p = %s)",
                      format.pval(test$p.value, digits = 3)),
       note = sprintf("band: %s%% pointwise envelope of %d %s; dashed: their median",
                      format(100 * attr(test$envelope, "level", exact = TRUE)),
                      as.integer(test$parameter[["B"]]),
                      null_noun(if (is.null(test$null)) "permute" else test$null)))
}

#' Q-Q plot and null distribution of the multivariate block test
#'
#' `type = "qq"` (the default) draws the finite values of [chimult()] from
#' a [chimult_test()] against standard normal quantiles, inside the
#' pointwise envelope of the permutations (a blue band), with their median
#' as a dashed red reference line. Points
#' outside the envelope, at either end, show observations around which the
#' blocks depend on each other: the sign of a value says on which side of
#' the origin the row lies relative to the others (see the section on the
#' sign in [chimult()]), not whether the dependence is positive or
#' negative. Under dependence both ends usually leave the envelope. Up to
#' 500 points are drawn as open circles, more as small translucent ones, as
#' in the other plots of the package.
#'
#' `type = "null"` draws the test itself: the statistic
#' \eqn{T = \mathrm{mean}(s_i^2)}{T = mean(s_i^2)} of each replicate as a
#' histogram, with the observed T as a vertical line, as
#' [plot.chiplot_test()] does for the chi-plot test; the p-value is the
#' share of replicates at or beyond the line (counting the data once).
#'
#' `autoplot()` draws the same with ggplot2, in the current theme; for the
#' Q-Q plot its data hold the row names (column `name`) beside the values
#' drawn, for the null distribution the bars (`left`, `right`, `count`).
#'
#' @param x,object A `"chimult_test"` object from [chimult_test()].
#' @param type `"qq"` (the Q-Q plot with its envelope) or `"null"` (the
#'   null distribution of the statistic).
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()], overriding the defaults. Unused by
#'   `autoplot()`.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @seealso [chimult_test()], [plot.chimult()], [plot.chiplot_test()]
#' @export
#' @examples
#' set.seed(1)
#' test <- chimult_test(iris[1:4], D = c(2, 2), B = 99, center = "median")
#' plot(test)
#' plot(test, type = "null")
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(test)
#'   ggplot2::autoplot(test, type = "null")
#' }
plot.chimult_test <- function(x, type = c("qq", "null"), ...) {
  call <- sys.call()
  validate_chimult_test(x, "x", call)
  type <- one_of(type, c("qq", "null"), "type", call)
  if (type == "null") {
    draw_null_distribution(null_distribution_coords(x, "x", call), list(...))
    return(invisible(x))
  }
  points <- qq_envelope_points(x)
  title <- qq_envelope_title(x)
  colours <- envelope_colours()
  drawn <- unlist(points[c("normal", "observed", "lower", "median", "upper")])
  dots <- list(...)
  per_point <- intersect(names(dots), c("col", "bg", "pch", "cex", "lwd"))
  defaults <- list(xlim = range(c(points$normal, -1, 1)),
                   ylim = range(c(drawn[is.finite(drawn)], -1, 1)),
                   xlab = "standard normal quantile", ylab = "statistic",
                   main = title$main)
  frame <- plot_arguments(defaults, dots[setdiff(names(dots), per_point)],
                          0L, NULL)
  do.call(graphics::plot.default,
          c(list(x = points$normal, y = points$observed, type = "n"), frame))
  inside <- is.finite(points$lower) & is.finite(points$upper)
  if (any(inside)) {
    graphics::polygon(c(points$normal[inside], rev(points$normal[inside])),
                      c(points$lower[inside], rev(points$upper[inside])),
                      col = colours$fill, border = colours$edge)
    graphics::lines(points$normal, points$median, lty = 2, lwd = 1.5,
                    col = colours$median)
  }
  style <- point_style(nrow(points))
  point_defaults <- list(pch = style$pch, cex = style$cex,
                         col = style$col)
  point_defaults[per_point] <- dots[per_point]
  do.call(graphics::points, c(list(x = points$normal, y = points$observed),
                              point_defaults))
  graphics::mtext(title$note, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

#' @rdname plot.chimult_test
#' @exportS3Method ggplot2::autoplot
autoplot.chimult_test <- function(object, type = c("qq", "null"), ...) {
  call <- sys.call()
  validate_chimult_test(object, "object", call)
  type <- one_of(type, c("qq", "null"), "type", call)
  if (type == "null") {
    return(gg_null_distribution(
      null_distribution_coords(object, "object", call)))
  }
  points <- qq_envelope_points(object)
  title <- qq_envelope_title(object)
  colours <- envelope_colours()
  style <- point_style(nrow(points))
  .data <- ggplot2::.data
  ggplot2::ggplot(points, ggplot2::aes(x = .data$normal)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$lower, ymax = .data$upper),
                         fill = colours$fill, colour = colours$edge,
                         linewidth = 0.4) +
    ggplot2::geom_line(ggplot2::aes(y = .data$median), linetype = 2,
                       colour = colours$median, linewidth = 0.7) +
    ggplot2::geom_point(ggplot2::aes(y = .data$observed),
                        shape = if (style$pch == 16) 16L else 1L,
                        size = 1.5 * style$cex, alpha = style$alpha) +
    ggplot2::labs(x = "standard normal quantile", y = "statistic",
                  title = title$main, subtitle = title$note)
}
