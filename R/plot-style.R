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

# The corner of the plotting region where a legend of `width` by `height`
# (in data units, as legend(plot = FALSE) measures it) hides the fewest
# points, counting those within a margin of 6% of the ranges around it, so
# that it does not sit on a point's edge either. A corner that would cover
# one of the horizontal reference lines at `lines_y` comes after every
# corner that covers none, whatever the points: a band must stay readable,
# and a few translucent points under a legend hide little. On a tie the top
# right wins, then the top left, bottom right and bottom left.
legend_corner <- function(x, y, xlim, ylim, width, height,
                          lines_y = numeric(0)) {
  ok <- is.finite(x) & is.finite(y)
  x <- x[ok]
  y <- y[ok]
  margin_x <- 0.06 * diff(xlim)
  margin_y <- 0.06 * diff(ylim)
  near_left <- x < xlim[1L] + width + margin_x
  near_right <- x > xlim[2L] - width - margin_x
  near_bottom <- y < ylim[1L] + height + margin_y
  near_top <- y > ylim[2L] - height - margin_y
  counts <- c(topright = sum(near_right & near_top),
              topleft = sum(near_left & near_top),
              bottomright = sum(near_right & near_bottom),
              bottomleft = sum(near_left & near_bottom))
  covers_top <- any(lines_y > ylim[2L] - height - margin_y)
  covers_bottom <- any(lines_y < ylim[1L] + height + margin_y)
  covered <- c(covers_top, covers_top, covers_bottom, covers_bottom)
  counts <- counts + covered * (length(x) + 1)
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

# The colours of reference lines, on white and in every ggplot2 theme:
# dark enough to stand out on the grey panel of theme_dark() (contrast
# above 3:1 against grey50) as well as on white.
reference_colours <- list(zero = "grey15", band = "#000080")

# Horizontal reference lines at +/- limit, one line type per level, with a
# legend that names each, in the corner where it hides the fewest points.
draw_level_lines <- function(lines, kind, points) {
  if (!nrow(lines)) return(invisible())
  types <- level_line_types(nrow(lines))
  graphics::abline(h = c(-lines$limit, lines$limit), lty = c(types, types),
                   col = reference_colours$band)
  usr <- graphics::par("usr")
  text <- level_legend(lines, kind)
  size <- graphics::legend("topright", legend = text, lty = types, cex = 0.8,
                           inset = 0.01, plot = FALSE)$rect
  corner <- legend_corner(points$x, points$value, usr[1:2], usr[3:4],
                          size$w + 0.01 * diff(usr[1:2]),
                          size$h + 0.01 * diff(usr[3:4]),
                          lines_y = c(-lines$limit, lines$limit))
  graphics::legend(corner, legend = text, lty = types,
                   col = reference_colours$band,
                   bg = grDevices::adjustcolor("white", 0.8), cex = 0.8,
                   inset = 0.01)
}

level_legend <- function(lines, kind) {
  sprintf("%s %s%%: \u00b1%.3g", kind, format(100 * lines$level),
          lines$limit)
}

# Where the labels of points at (x, y) go so that no two overlap and all
# stay inside the plotting region `xlim` by `ylim`: each goes just beyond
# its point, away from zero (above a point at or above zero, below one under
# it), or on the other side when that would leave the region; a label that
# would cover one placed before it (those of more extreme points come
# first) moves sideways, right or left by whole label widths, nearest
# first. `char_width` and `line_height` are the size of a character and of
# a line of the labels in data units. Returns the centres of the labels and
# whether each has moved off its point (and so needs a leader line).
label_positions <- function(x, y, labels, char_width, line_height,
                            xlim, ylim) {
  away <- ifelse(y >= 0, 1, -1)
  label_y <- y + away * 0.8 * line_height
  outside <- label_y + away * line_height / 2 > ylim[2L] |
    label_y + away * line_height / 2 < ylim[1L]
  label_y[outside] <- y[outside] - away[outside] * 0.8 * line_height
  half_width <- nchar(labels) * char_width / 2
  label_x <- x
  steps <- c(0, rbind(seq_along(x), -seq_along(x)))
  for (i in seq_along(x)) {
    earlier <- seq_len(i - 1L)
    step_width <- 2 * half_width[i] + char_width
    for (step in steps) {
      candidate <- x[i] + step * step_width
      inside <- candidate - half_width[i] >= xlim[1L] &&
        candidate + half_width[i] <= xlim[2L]
      clash <- abs(candidate - label_x[earlier]) <
        half_width[i] + half_width[earlier] + char_width / 2 &
        abs(label_y[i] - label_y[earlier]) < line_height
      if ((inside || step == 0) && !any(clash)) {
        label_x[i] <- candidate
        break
      }
    }
  }
  list(x = label_x, y = label_y, moved = abs(label_x - x) > half_width)
}

# Names the chosen rows of the drawn points, beside them, with no two
# names on top of each other and a leader line to a name moved aside.
draw_row_labels <- function(points, chosen, row_names) {
  if (!length(chosen)) return(invisible())
  shown <- points[chosen, ]
  text <- row_labels(shown$row, row_names)
  cex <- 0.75
  usr <- graphics::par("usr")
  line_height <- 1.3 * graphics::strheight("0", cex = cex)
  placed <- label_positions(shown$x, shown$value, text,
                            graphics::strwidth("0", cex = cex), line_height,
                            usr[1:2], usr[3:4])
  moved <- placed$moved
  if (any(moved)) {
    graphics::segments(shown$x[moved], shown$value[moved], placed$x[moved],
                       placed$y[moved] -
                         sign(placed$y[moved] - shown$value[moved]) *
                         0.4 * line_height,
                       col = "grey40")
  }
  graphics::text(placed$x, placed$y, labels = text, cex = cex)
}

# The ggplot2 twins of the pieces above. ggplot2 is only suggested: these
# run inside autoplot() methods, which ggplot2's own generic calls, so it is
# loaded whenever they do.

# ggplot2's pronoun for the columns of a layer's data, named in aes() as
# `.data$col`; declared for R CMD check's code analysis.
utils::globalVariables(".data")

gg_points <- function(n_points) {
  style <- point_style(n_points)
  ggplot2::geom_point(shape = if (style$pch == 16) 16L else 1L,
                      size = 1.5 * style$cex, alpha = style$alpha)
}

# A horizontal reference line at `at`. geom_hline() takes none of the
# plot's mappings, so a user's `+ aes(colour = index)` reaches the points
# only.
gg_hline <- function(at) {
  ggplot2::geom_hline(yintercept = at, colour = reference_colours$zero)
}

# Reference lines at +/- limit for each level, told apart by line type and
# named in the legend.
gg_level_lines <- function(lines, kind) {
  if (is.null(lines) || !nrow(lines)) return(NULL)
  both <- data.frame(limit = c(-lines$limit, lines$limit),
                     label = factor(rep(level_legend(lines, kind), 2L),
                                    levels = level_legend(lines, kind)))
  list(ggplot2::geom_hline(data = both,
                           ggplot2::aes(yintercept = .data$limit,
                                        linetype = .data$label),
                           colour = reference_colours$band),
       ggplot2::scale_linetype_manual(values = level_line_types(nrow(lines)),
                                      name = NULL),
       ggplot2::guides(linetype = ggplot2::guide_legend(ncol = 1L)),
       ggplot2::theme(legend.position = "bottom"))
}

# The names of the chosen points, placed as by label_positions() with the
# size of ggplot2's text of size 3 on a panel of about 4 by 4 inches, in
# the panel that coord_cartesian(xlim, ylim) shows (its limits widened by
# ggplot2's default 5% on each side).
gg_row_labels <- function(points, chosen, row_names, xlim, ylim) {
  if (!length(chosen)) return(NULL)
  xlim <- xlim + c(-1, 1) * 0.05 * diff(xlim)
  ylim <- ylim + c(-1, 1) * 0.05 * diff(ylim)
  shown <- points[chosen, ]
  text <- row_labels(shown$row, row_names)
  line_height <- 0.045 * diff(ylim)
  placed <- label_positions(shown$x, shown$value, text, 0.018 * diff(xlim),
                            line_height, xlim, ylim)
  labels <- data.frame(x = placed$x, y = placed$y, point_x = shown$x,
                       point_y = shown$value, text = text)
  moved <- labels[placed$moved, , drop = FALSE]
  moved$end <- moved$y - sign(moved$y - moved$point_y) * 0.4 * line_height
  list(if (nrow(moved)) {
         ggplot2::geom_segment(data = moved,
                               ggplot2::aes(x = .data$point_x, y = .data$point_y,
                                            xend = .data$x, yend = .data$end),
                               colour = "grey40", inherit.aes = FALSE)
       },
       ggplot2::geom_text(data = labels,
                          ggplot2::aes(x = .data$x, y = .data$y,
                                       label = .data$text),
                          size = 3, inherit.aes = FALSE))
}

# The range a plot shows unless its user sets one: limits that the scales
# take in with the data, not fixed coordinates, so that a user's xlim(),
# ylim() or scale_*_continuous(limits = ) replaces them without a message,
# as in any ggplot, and the panel shows what the user asked for.
gg_default_range <- function(xlim, ylim) {
  ggplot2::expand_limits(x = xlim, y = ylim)
}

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
plot_arguments <- function(defaults, dots, n_points, keep,
                           call = sys.call(-1L)) {
  per_point <- c("col", "bg", "pch", "cex", "lwd")
  for (name in intersect(names(dots), per_point)) {
    value <- dots[[name]]
    # Any other length would be recycled over the kept points, which are
    # not the rows of the data: a colour would land on the wrong point.
    if (n_points > 1L && !length(value) %in% c(1L, n_points)) {
      stop_for_call(sprintf(paste(
        "'%s' must have one value, or one per row of the data (%d); it has",
        "%d."), name, as.integer(n_points), length(value)), call)
    }
    if (length(value) == n_points && n_points > 1L) dots[[name]] <- value[keep]
  }
  c(defaults[setdiff(names(defaults), names(dots))], dots)
}
