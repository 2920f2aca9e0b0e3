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
#' Measured by `make validate` on two independent standard normal columns
#' (1000 data sets, B = 199, alpha = 0.05): rejection rates 0.057 at n = 50
#' and 0.049 at n = 200; power at n = 100 0.835 against normal data with
#' correlation 0.3 and 0.951 against y = x^2 + 2 e (Kendall's test: 0.842
#' and 0.087). The figures of [chiplot_test()] are on its help page.
#'
#' @param X A numeric matrix or data frame, as for [chimult()]; centre it
#'   first.
#' @param D The block sizes, as for [chimult()]; at least two blocks.
#' @param B The number of permutations.
#' @param na.action What to do with incomplete rows; the default
#'   [stats::na.omit()] tests the complete rows.
#' @param level The pointwise level of the Q-Q envelope.
#' @return An object of class `c("chimult_test", "htest")`, printed by R's
#'   method for tests, with the elements `statistic`, `parameter` (B),
#'   `p.value`, `method`, `data.name` and `alternative`; `values`, the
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
#' X <- scale(iris[1:4], scale = FALSE)
#' test <- chimult_test(X, D = c(2, 2), B = 199)
#' test
#' plot(test)
chimult_test <- function(X, D = rep(1L, ncol(X)), B = 999,
                         na.action = na.omit, level = 0.95) {
  call <- sys.call()
  X_label <- label_of(substitute(X))
  X <- numeric_matrix(X, call)
  D <- block_sizes(D, call)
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
  complete <- chimult_rows(X, na.action, call)
  X <- complete$data
  values <- .Call(C_chimult, X, D)
  observed_sorted <- sort(values[is.finite(values)])
  observed <- mean_square(observed_sorted)
  draws <- run_replicates(B, chimult_permutation(X, D),
                          what = "chimult_test permutations")
  replicates <- vapply(draws, mean_square, numeric(1L))
  names(observed) <- "mean(chimult^2)"
  new_chimult_test(list(
    statistic = observed,
    parameter = c(B = B),
    p.value = permutation_p_value(observed, replicates),
    method = sprintf("Permutation test of independence of %s (%d complete rows)",
                     describe_blocks(D), nrow(X)),
    data.name = data_name,
    alternative = "the blocks are dependent",
    values = structure(values_by_row(values, complete, rownames(X)), D = D,
                       class = "chimult"),
    replicates = replicates,
    envelope = order_statistic_envelope(observed_sorted, draws, level)))
}

mean_square <- function(sorted) {
  if (length(sorted)) mean(sorted * sorted) else 0
}

# One permutation: every block after the first gets its own row order. The
# replicate returns its finite values sorted, for the statistic and the
# envelope.
chimult_permutation <- function(X, D) {
  force(D)
  n <- nrow(X)
  ends <- cumsum(D)
  starts <- ends - D + 1L
  function(i) {
    permuted <- X
    for (k in seq_along(D)[-1L]) {
      columns <- starts[k]:ends[k]
      permuted[, columns] <- X[sample.int(n), columns, drop = FALSE]
    }
    values <- .Call(C_chimult, permuted, D)
    sort(values[is.finite(values)])
  }
}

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
  validate_chimult_test(structure(test, class = c("chimult_test", "htest")))
}

validate_chimult_test <- function(test) {
  envelope <- test$envelope
  values <- as.vector(test$values)
  problems <- c(
    if (!is.numeric(values)) "'values' is not numeric",
    if (!is.data.frame(envelope) ||
        !identical(names(envelope), c("lower", "median", "upper")))
      "'envelope' is not a data frame of lower, median and upper",
    if (is.data.frame(envelope) && nrow(envelope) != sum(is.finite(values)))
      "'envelope' does not have one row per finite value"
  )
  if (length(problems)) {
    stop(sprintf("This is not a valid chimult_test object: %s.",
                 join_words(problems)), call. = FALSE)
  }
  test
}

utils::globalVariables(c("normal", "observed", "lower", "median", "upper"))

# What the Q-Q plot of a test draws: the finite values in increasing order
# against standard normal quantiles, with the envelope and its median.
qq_envelope_points <- function(test) {
  values <- as.vector(test$values)
  observed <- sort(values[is.finite(values)])
  data.frame(normal = stats::qnorm(stats::ppoints(length(observed))),
             observed = observed, test$envelope)
}

# Light enough that the points and the median line stay visible on it.
envelope_fill <- function() grDevices::grey(0.85)

qq_envelope_title <- function(test) {
  list(main = "Q-Q plot with permutation envelope",
       note = sprintf("grey: %s%% pointwise envelope, B = %d; dashed: median; p = %s",
                      format(100 * attr(test$envelope, "level")),
                      as.integer(test$parameter),
                      format.pval(test$p.value, digits = 3)))
}

#' Q-Q plot of the multivariate statistic with its permutation envelope
#'
#' Draws the finite values of [chimult()] from a [chimult_test()] against
#' standard normal quantiles, inside the grey pointwise envelope of the
#' permutations, with their median as a dashed reference line. Points
#' outside the envelope at the upper end show observations around which
#' the blocks depend on each other. `autoplot()` draws the same with
#' ggplot2.
#'
#' @param x,object A `"chimult_test"` object from [chimult_test()].
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()], overriding the defaults. Unused by
#'   `autoplot()`.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @seealso [chimult_test()], [plot.chimult()]
#' @export
#' @examples
#' set.seed(1)
#' test <- chimult_test(scale(iris[1:4], scale = FALSE), D = c(2, 2), B = 99)
#' plot(test)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(test)
plot.chimult_test <- function(x, ...) {
  points <- qq_envelope_points(x)
  title <- qq_envelope_title(x)
  drawn <- unlist(points)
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
                      col = envelope_fill(), border = NA)
    graphics::lines(points$normal, points$median, lty = 2, col = "grey25")
  }
  do.call(graphics::points, c(list(x = points$normal, y = points$observed),
                              dots[per_point]))
  graphics::mtext(title$note, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

#' @rdname plot.chimult_test
#' @exportS3Method ggplot2::autoplot
autoplot.chimult_test <- function(object, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop("autoplot() needs the ggplot2 package; install it first.",
         call. = FALSE)
  }
  points <- qq_envelope_points(object)
  title <- qq_envelope_title(object)
  ggplot2::ggplot(points, ggplot2::aes(x = normal)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = lower, ymax = upper),
                         fill = envelope_fill()) +
    ggplot2::geom_line(ggplot2::aes(y = median), linetype = 2,
                       colour = "grey25") +
    ggplot2::geom_point(ggplot2::aes(y = observed), shape = 1) +
    ggplot2::labs(x = "standard normal quantile", y = "statistic",
                  title = title$main, subtitle = title$note)
}
