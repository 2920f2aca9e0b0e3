# Styling shared by the base plots and their ggplot2 twins, so that both
# pictures of one object draw the same points, lines and labels.

# The number of points from which every plot of the package draws them in
# the large-data style.
large_data_points <- 500L

# How every plot of the package draws its points, by their number: open
# circles read well up to a few hundred; beyond that they merge into a
# black bar that hides the reference lines, so large data get small filled
# points whose opacity falls with n (a dense region stays dark, a sparse
# one light, and lines behind the cloud show through). `col` is the colour
# for base graphics, with that opacity; `alpha` is for ggplot2.
point_style <- function(n_points, colour = "black") {
  style <- if (n_points <= large_data_points) {
    list(pch = 1, cex = 1, alpha = 1)
  } else {
    list(pch = 16, cex = 0.5,
         alpha = max(0.06, min(0.5, 25 / sqrt(n_points))))
  }
  style$col <- grDevices::adjustcolor(colour, alpha.f = style$alpha)
  style
}

# Line types for reference lines of several levels, innermost first:
# dashed, dot-dash, dotted, long dash. Distinct types (not only shades of
# grey) survive black-and-white printing.
level_line_types <- function(n_levels) {
  rep_len(c("dashed", "dotdash", "dotted", "longdash"), n_levels)
}

# The corner of the plotting region where a legend hides the fewest points:
# the one whose box (a third of the width, a quarter of the height) holds
# the fewest, preferring the top right, then top left, bottom right and
# bottom left on a tie.
legend_corner <- function(x, y, xlim, ylim) {
  ok <- is.finite(x) & is.finite(y)
  u <- (x[ok] - xlim[1L]) / diff(xlim)
  v <- (y[ok] - ylim[1L]) / diff(ylim)
  counts <- c(topright = sum(u > 2 / 3 & v > 3 / 4),
              topleft = sum(u < 1 / 3 & v > 3 / 4),
              bottomright = sum(u > 2 / 3 & v < 1 / 4),
              bottomleft = sum(u < 1 / 3 & v < 1 / 4))
  names(counts)[which.min(counts)]
}

# The rows with the k largest |values| among the finite ones, largest
# first; these are the rows a reader wants named on an index plot.
extreme_rows <- function(values, k) {
  finite <- which(is.finite(values))
  if (!k || !length(finite)) return(integer(0))
  ranked <- finite[order(-abs(values[finite]), finite)]
  ranked[seq_len(min(k, length(ranked)))]
}

check_label_count <- function(k, call) {
  if (!is.numeric(k) || length(k) != 1L || is.na(k) || k < 0 ||
      k != trunc(k) || k > .Machine$integer.max) {
    stop_for_call("'label' must be a whole number of points to label, such as 5.",
                  call)
  }
  as.integer(k)
}

# Labels for rows of the data: their names where the data had row names,
# otherwise their numbers.
row_labels <- function(rows, names) {
  if (is.null(names)) return(as.character(rows))
  names[rows]
}

# A short name for a variable given as an expression: `faithful$waiting`,
# `df[["waiting"]]` and `m[, "waiting"]` read as "waiting" on an axis;
# anything more complex is kept as written.
short_label <- function(label) {
  patterns <- c("^[[:alnum:]._]+\\$`?([^`$]+)`?$",
                "^[[:alnum:]._]+\\[\\[\"([^\"]+)\"\\]\\]$",
                "^[[:alnum:]._]+\\[, *\"([^\"]+)\"\\]$")
  for (pattern in patterns) {
    found <- regmatches(label, regexec(pattern, label))[[1L]]
    if (length(found)) return(found[2L])
  }
  label
}

# Horizontal reference lines at +/- limit, one line type per level, with a
# legend that names each, in the corner where it hides the fewest points.
draw_level_lines <- function(lines, kind, points) {
  if (!nrow(lines)) return(invisible())
  types <- level_line_types(nrow(lines))
  graphics::abline(h = c(-lines$limit, lines$limit), lty = c(types, types),
                   col = "grey20")
  usr <- graphics::par("usr")
  corner <- legend_corner(points$x, points$value, usr[1:2], usr[3:4])
  graphics::legend(corner, legend = level_legend(lines, kind),
                   lty = types, col = "grey20", bg = grDevices::adjustcolor("white", 0.8),
                   cex = 0.8, inset = 0.01)
}

level_legend <- function(lines, kind) {
  sprintf("%s %s%%: \u00b1%.3g", kind, format(100 * lines$level),
          lines$limit)
}

# Names the chosen rows of the drawn points, above a point above zero and
# below one under it.
draw_row_labels <- function(points, chosen, row_names) {
  if (!length(chosen)) return(invisible())
  shown <- points[chosen, ]
  graphics::text(shown$x, shown$value, labels = row_labels(shown$row, row_names),
                 pos = ifelse(shown$value >= 0, 3L, 1L), cex = 0.75, xpd = NA)
}

# The ggplot2 twins of the pieces above. ggplot2 is only suggested: these
# run inside autoplot() methods, which ggplot2's own generic calls, so it is
# loaded whenever they do.

gg_points <- function(n_points) {
  style <- point_style(n_points)
  ggplot2::geom_point(shape = if (style$pch == 16) 16L else 1L,
                      size = 1.5 * style$cex, alpha = style$alpha)
}

# Reference lines at +/- limit for each level, told apart by line type and
# named in the legend.
gg_level_lines <- function(lines, kind) {
  if (is.null(lines) || !nrow(lines)) return(NULL)
  both <- data.frame(limit = c(-lines$limit, lines$limit),
                     label = factor(rep(level_legend(lines, kind), 2L),
                                    levels = level_legend(lines, kind)))
  list(ggplot2::geom_hline(data = both,
                           ggplot2::aes(yintercept = limit, linetype = label),
                           colour = "grey20"),
       ggplot2::scale_linetype_manual(values = level_line_types(nrow(lines)),
                                      name = NULL),
       ggplot2::guides(linetype = ggplot2::guide_legend(ncol = 1L)),
       ggplot2::theme(legend.position = "bottom"))
}

gg_row_labels <- function(points, chosen, row_names) {
  if (!length(chosen)) return(NULL)
  shown <- points[chosen, ]
  shown$text <- row_labels(shown$row, row_names)
  shown$vjust <- ifelse(shown$value >= 0, -0.6, 1.6)
  ggplot2::geom_text(data = shown,
                     ggplot2::aes(x = x, y = value, label = text, vjust = vjust),
                     size = 3)
}

# Column names used inside aes() above, for R CMD check's code analysis.
utils::globalVariables(c("x", "value", "limit", "label", "text", "vjust"))

# Opens the plot and draws the points with plot.default() and `args`. The
# coordinates go in as symbols: plot.default() deparses its 'x' and 'y' for
# axis labels even when it is given others, and a deparsed vector of 10^5
# values costs more than drawing them.
draw_points <- function(x, y, args) {
  do.call(graphics::plot.default, c(list(x = quote(x), y = quote(y)), args))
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
