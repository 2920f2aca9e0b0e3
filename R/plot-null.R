# Pictures of the null distribution of a permutation test: a histogram of
# the statistic over the replicates with the observed statistic marked, for
# chiplot_test() and chimult_test(). The base plot and its ggplot2 twin
# draw the bars that null_distribution_coords() returns.

#' Plot the null distribution of a chi-plot test
#'
#' Draws the statistic of each replicate of [chiplot_test()] (a permutation
#' or a circular shift of `y`) as a histogram, with the observed statistic
#' as a vertical line: the p-value is the share of the replicates at or
#' beyond the line, counting the data themselves once,
#' \eqn{(1 + \#\{T_b \ge T\}) / (B + 1)}{(1 + #{T_b >= T}) / (B + 1)}. When
#' the replicates take few distinct values (the share of points outside a
#' band at small n), each value gets its own bar. The title gives the
#' p-value and a note under it the number of replicates. `autoplot()` draws
#' the same with ggplot2; its data are the bars (`left`, `right`, `count`),
#' and a user's scales, limits and themes replace its own, as in any
#' ggplot.
#'
#' A test whose chi-plot kept no point has no replicates (its p-value is
#' `NA`), and both methods say so instead of drawing.
#'
#' @param x,object A `"chiplot_test"` object from [chiplot_test()].
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()] for the frame (`main`, `xlab`, `xlim`,
#'   ...), overriding the defaults. Unused by `autoplot()`.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @seealso [chiplot_test()], [plot.chimult_test()] for the same picture of
#'   the block test
#' @export
#' @examples
#' set.seed(1)
#' test <- chiplot_test(iris$Petal.Length, iris$Sepal.Length, B = 199,
#'                      null = "permute")
#' plot(test)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(test)
plot.chiplot_test <- function(x, ...) {
  call <- sys.call()
  validate_chiplot_test(x, "x", call)
  draw_null_distribution(null_distribution_coords(x, "x", call), list(...))
  invisible(x)
}

#' @rdname plot.chiplot_test
#' @exportS3Method ggplot2::autoplot
autoplot.chiplot_test <- function(object, ...) {
  call <- sys.call()
  validate_chiplot_test(object, "object", call)
  gg_null_distribution(null_distribution_coords(object, "object", call))
}

# What the picture of a test's null distribution draws: the bars of the
# replicates' statistics, the observed statistic, the ranges that show
# both, and the words around them. The bars come from the replicates alone,
# so that an observed statistic far out in the tail does not squeeze the
# null distribution into one bar; the range reaches out to it.
null_distribution_coords <- function(test, arg, call) {
  replicates <- test$replicates
  replicates <- replicates[is.finite(replicates)]
  observed <- unname(test$statistic)
  if (!length(replicates) || !is.finite(observed)) {
    stop_for_call(sprintf(paste(
      "'%s' has no null distribution to draw: its statistic is NA",
      "(the chi-plot kept no point), so no replicate was run."), arg), call)
  }
  bars <- null_distribution_bars(replicates)
  statistic_name <- names(test$statistic)
  if (is.null(statistic_name) || !nzchar(statistic_name)) {
    statistic_name <- "statistic"
  }
  null <- if (is.null(test$null)) "permute" else test$null
  list(bars = bars, observed = observed,
       xlim = range(c(bars$left, bars$right, observed)),
       ylim = c(0, max(bars$count)),
       xlab = statistic_name,
       ylab = "replicates",
       title = sprintf("Null distribution of the statistic (p = %s)",
                       format.pval(test$p.value, digits = 3)),
       note = sprintf("%d %s; line: the observed value, %s",
                      length(replicates), null_noun(null),
                      format(observed, digits = 4)))
}

# The bars of a histogram of `values`: left and right edges and counts. Few
# distinct values (at most 30) get a bar each, centred on the value and 0.8
# of the smallest gap wide, since bins would merge or split them at random;
# more get about sqrt(m) bins (10 to 50) at pretty breaks, as hist() makes.
null_distribution_bars <- function(values) {
  distinct <- sort(unique(values))
  if (length(distinct) <= 30L) {
    gap <- if (length(distinct) > 1L) min(diff(distinct)) else
      max(abs(distinct), 1) / 10
    counts <- tabulate(match(values, distinct), length(distinct))
    return(data.frame(left = distinct - 0.4 * gap,
                      right = distinct + 0.4 * gap, count = counts))
  }
  bins <- min(50L, max(10L, ceiling(sqrt(length(values)))))
  histogram <- graphics::hist(values, breaks = pretty(range(values), bins),
                              plot = FALSE)
  breaks <- histogram$breaks
  data.frame(left = breaks[-length(breaks)], right = breaks[-1L],
             count = histogram$counts)
}

# The colours of the bars and of the observed value: those of the envelope
# of the Q-Q plot, which read on white, grey and dark panels.
null_distribution_colours <- function() {
  colours <- envelope_colours()
  list(fill = colours$fill, edge = colours$edge, observed = colours$median)
}

draw_null_distribution <- function(coords, dots) {
  colours <- null_distribution_colours()
  defaults <- list(xlim = coords$xlim, ylim = coords$ylim,
                   xlab = coords$xlab, ylab = coords$ylab,
                   main = coords$title)
  frame <- plot_arguments(defaults, dots, 0L, NULL)
  do.call(graphics::plot.default,
          c(list(x = coords$xlim, y = coords$ylim, type = "n"), frame))
  bars <- coords$bars
  graphics::rect(bars$left, 0, bars$right, bars$count, col = colours$fill,
                 border = colours$edge)
  graphics::abline(v = coords$observed, col = colours$observed, lwd = 2)
  graphics::mtext(coords$note, side = 3, line = 0.25, cex = 0.8)
}

gg_null_distribution <- function(coords) {
  colours <- null_distribution_colours()
  .data <- ggplot2::.data
  ggplot2::ggplot(coords$bars) +
    ggplot2::geom_rect(ggplot2::aes(xmin = .data$left, xmax = .data$right,
                                    ymin = 0, ymax = .data$count),
                       fill = colours$fill, colour = colours$edge,
                       linewidth = 0.3) +
    ggplot2::geom_vline(xintercept = coords$observed,
                        colour = colours$observed, linewidth = 0.9) +
    ggplot2::labs(x = coords$xlab, y = coords$ylab, title = coords$title,
                  subtitle = coords$note) +
    gg_default_range(coords$xlim, coords$ylim)
}

