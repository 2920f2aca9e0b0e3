# The picture of a simulated control band: its constants by level, beside
# the band of the shipped table and Fisher and Switzer's constants at the
# same n. The base plot and its ggplot2 twin draw what band_plot_coords()
# returns.

#' Plot a simulated control band
#'
#' Draws the constants c of a band from [chiplot_band()] against their
#' levels, beside two references at the band's n: the pointwise band of the
#' table that [plot.chiplot()] uses by default (levels 0.8 to 0.995), and
#' Fisher and Switzer's asymptotic constants (0.90, 0.95 and 0.99). Each
#' point of the band is labelled with its limit on the scale of chi,
#' \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)}, the lines a chi-plot draws. A
#' pointwise band of enough replicates lies on the table's line, above
#' Fisher and Switzer's points (their constants are too small at every n);
#' a simultaneous band lies well above both, which is the price of holding
#' a whole chi-plot inside. `autoplot()` draws the same with ggplot2; its
#' data have the columns `band`, `level`, `c` and `limit`.
#'
#' @param x,object A `"chiplot_band"` object from [chiplot_band()].
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot.default()] for the frame (`main`, `xlim`, `ylim`,
#'   ...), overriding the defaults. Unused by `autoplot()`.
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @seealso [chiplot_band()], [plot.chiplot()]
#' @export
#' @examples
#' set.seed(1)
#' whole <- chiplot_band(100, level = c(0.9, 0.95, 0.99), B = 200,
#'                       type = "simultaneous")
#' plot(whole)
#' if (requireNamespace("ggplot2", quietly = TRUE)) ggplot2::autoplot(whole)
plot.chiplot_band <- function(x, ...) {
  validate_chiplot_band(x, "x", sys.call())
  coords <- band_plot_coords(x)
  styles <- band_plot_styles(coords)
  defaults <- list(xlim = coords$xlim, ylim = coords$ylim,
                   xlab = coords$xlab, ylab = coords$ylab,
                   main = coords$title)
  frame <- plot_arguments(defaults, list(...), 0L, NULL)
  do.call(graphics::plot.default,
          c(list(x = coords$xlim, y = coords$ylim, type = "n"), frame))
  curves <- coords$curves
  for (k in seq_along(styles$names)) {
    one <- curves[curves$band == styles$names[k], ]
    graphics::lines(one$level, one$c, lty = styles$linetype[k],
                    col = styles$colour[k], lwd = 1.5)
    graphics::points(one$level, one$c, pch = styles$pch[k],
                     col = styles$colour[k])
  }
  labelled <- curves[curves$band == styles$names[1L], ]
  graphics::text(labelled$level, labelled$c, coords$limit_labels, pos = 3,
                 cex = 0.75, col = styles$colour[1L])
  legend <- list(legend = styles$names, lty = styles$linetype,
                 pch = styles$pch, col = styles$colour, lwd = 1.5, bty = "n",
                 cex = 0.8)
  size <- do.call(graphics::legend, c(list("topleft", plot = FALSE),
                                      legend))$rect
  usr <- graphics::par("usr")
  corner <- legend_corner(curves$level, curves$c, usr[1:2], usr[3:4],
                          size$w, size$h)
  do.call(graphics::legend, c(list(corner), legend))
  graphics::mtext(coords$note, side = 3, line = 0.25, cex = 0.8)
  invisible(x)
}

#' @rdname plot.chiplot_band
#' @exportS3Method ggplot2::autoplot
autoplot.chiplot_band <- function(object, ...) {
  validate_chiplot_band(object, "object", sys.call())
  coords <- band_plot_coords(object)
  styles <- band_plot_styles(coords)
  curves <- coords$curves
  labelled <- curves[curves$band == styles$names[1L], ]
  labelled$text <- coords$limit_labels
  .data <- ggplot2::.data
  ggplot2::ggplot(curves, ggplot2::aes(.data$level, .data$c,
                                       colour = .data$band,
                                       linetype = .data$band,
                                       shape = .data$band)) +
    ggplot2::geom_line(linewidth = 0.6) +
    ggplot2::geom_point(size = 2) +
    ggplot2::geom_text(ggplot2::aes(label = .data$text), data = labelled,
                       vjust = -0.8, size = 3, show.legend = FALSE) +
    ggplot2::scale_colour_manual(values = styles$colour, breaks = styles$names,
                                 name = NULL) +
    ggplot2::scale_linetype_manual(values = styles$linetype,
                                   breaks = styles$names, name = NULL) +
    ggplot2::scale_shape_manual(values = styles$pch, breaks = styles$names,
                                name = NULL) +
    ggplot2::labs(x = coords$xlab, y = coords$ylab, title = coords$title,
                  subtitle = coords$note) +
    ggplot2::guides(colour = ggplot2::guide_legend(ncol = 1L)) +
    ggplot2::theme(legend.position = "bottom") +
    gg_default_range(coords$xlim, coords$ylim)
}

# What the picture of a band draws: the constants c by level of the band
# and of the two references at its n (a data frame with columns `band`, a
# factor with the band first, `level`, `c` and `limit` = c / sqrt(n)), the
# band's limits as text ("+/-0.178"), the ranges and the words.
band_plot_coords <- function(band) {
  n <- attr(band, "n", exact = TRUE)
  type <- attr(band, "type", exact = TRUE)
  table <- simulated_table_band(sort(unique(simulated_band_table$level)), n,
                                NULL)
  asymptotic <- fisher_switzer_band(
    as.numeric(names(fisher_switzer_constants)), n, NULL)
  names <- c(sprintf("this band: simulated %s, B = %d", type,
                     as.integer(attr(band, "B", exact = TRUE))),
             "table's simulated pointwise band",
             "Fisher-Switzer (asymptotic)")
  curves <- data.frame(
    band = factor(rep(names, c(nrow(band), nrow(table), nrow(asymptotic))),
                  levels = names),
    level = c(band$level, table$level, asymptotic$level),
    c = c(band$c, table$c, asymptotic$c))
  curves$limit <- curves$c / sqrt(n)
  finite <- curves$c[is.finite(curves$c)]
  list(curves = curves,
       limit_labels = paste0("\u00b1", formatC(band$limit, digits = 3L,
                                                format = "fg", flag = "#")),
       xlim = range(curves$level),
       # Room above the highest point for its label.
       ylim = c(min(0, finite), 1.08 * max(finite)),
       xlab = "level",
       ylab = "c (the band is chi = \u00b1c / sqrt(n))",
       title = sprintf("Control band for chi-plots of n = %d", as.integer(n)),
       note = "labels: the band's limits on the scale of chi")
}

# Colours, line types and symbols of the three curves, the band first: the
# band in the dark blue of the chi-plots' band lines, the references in
# grey and orange, each also told apart by its line and symbol.
band_plot_styles <- function(coords) {
  names <- levels(coords$curves$band)
  list(names = names,
       colour = stats::setNames(c(reference_colours$band, "grey40",
                                  "#d95f02"), names),
       linetype = stats::setNames(c("solid", "dashed", "dotted"), names),
       pch = stats::setNames(c(16L, 1L, 2L), names))
}
