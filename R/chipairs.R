#' Chi-plots of every pair of variables
#'
#' Screens the variables of a data set for dependence: computes the
#' chi-plot ([chiplot()]) of every pair of numeric columns and summarises
#' each by the share of its points outside the control band and its mean
#' chi, optionally with a permutation test per pair.
#'
#' Each pair uses the rows where both of its variables are present (with
#' the default `na.action = na.omit`), so pairs can differ in n, as with
#' `cor(use = "pairwise.complete.obs")`. Chi and lambda are symmetric in
#' the two variables, so one chi-plot serves both orders.
#'
#' The pairs are computed through the \pkg{future.apply} package: by
#' default one after the other, and on several cores or machines after
#' [future::plan()], for instance `future::plan(future::multisession,
#' workers = 2)`. Progress is reported through \pkg{progressr} (wrap the
#' call in [progressr::with_progress()]).
#'
#' @param data A numeric matrix or a data frame with two or more columns,
#'   all numeric, integer or logical.
#' @param level The level of the control band that the share outside
#'   refers to, one of those the band offers (0.90, 0.95 or 0.99 for
#'   Fisher and Switzer's).
#' @param band The control band, as for [plot.chiplot()]:
#'   `"fisher-switzer"` (Fisher and Switzer's constants
#'   \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)}), `"simulated"`, or a band from
#'   [chiplot_band()].
#' @param test If `TRUE`, the permutation test of independence of
#'   [chiplot_test()] for every pair (statistic `"meansq"`, y permuted
#'   against x, the same p-value rule), with Holm's adjustment for the
#'   number of pairs. Each pair draws its permutations from a random stream
#'   of its own, so `set.seed()` gives the same p-values under any
#'   [future::plan()].
#' @param B The number of permutations of each test.
#' @param na.action What to do with rows where one of the two variables of
#'   a pair is missing: [stats::na.omit()] (the default) drops them for that
#'   pair; see [kplot()] for the other choices.
#' @return An object of class `"chipairs"`, a list with
#'   \describe{
#'     \item{chiplots}{the chi-plots, named `"x ~ y"`, in the order of the
#'       summary;}
#'     \item{summary}{a data frame with one row per pair (x before y in the
#'       column order): `x`, `y`, `n` (rows used), `kept` (points kept),
#'       `limit` (the band's half-width), `outside` (share of the kept points
#'       outside the band), `mean_chi`, and with `test = TRUE` `p_value` and
#'       `p_holm`;}
#'     \item{data}{the columns as a data frame, for the scatter plots;}
#'     \item{level, band, B}{the settings used.}
#'   }
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253--265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233--239.
#' \if{html}{\figure{swiss-chipairs.png}{options: width="80\%" alt="Chi-plot matrix of the swiss data"}}
#'
#' \if{html}{\figure{mtcars-chipairs.png}{options: width="80\%" alt="Heat map of the mean chi of the mtcars pairs"}}
#'
#' @seealso [plot.chipairs()]; [chiplot()] for one pair.
#' @export
#' @examples
#' pairs_of_swiss <- chipairs(swiss)
#' pairs_of_swiss
#' plot(pairs_of_swiss)
#'
#' # From nine variables on, plot() draws a heat map of the mean chi.
#' plot(chipairs(mtcars))
chipairs <- function(data, level = 0.95, band = "fisher-switzer",
                     test = FALSE, B = 999L, na.action = na.omit) {
  call <- sys.call()
  data <- numeric_columns(data, label_of(substitute(data)), call)
  if (!identical(test, TRUE) && !identical(test, FALSE)) {
    stop_for_call("'test' must be TRUE or FALSE.", call)
  }
  handler <- na_action_function(na.action, call)
  if (test) B <- replicate_count(B, call)
  # Check the band once, before any pair runs.
  pair_band_limit(band, level, 100L, call)
  pairs <- column_pairs(names(data))
  # One replicate per pair: its chi-plot and, with the test, its p-value
  # from its own random stream.
  results <- run_replicates(
    nrow(pairs),
    function(p) pair_result(data, pairs$x[p], pairs$y[p], handler, test, B),
    seed = test, what = "chi-plots of the pairs")
  chiplots <- lapply(results, `[[`, "chiplot")
  names(chiplots) <- paste(pairs$x, pairs$y, sep = " ~ ")
  summary <- pairs_summary(pairs, chiplots, band, level, call)
  if (test) {
    summary$p_value <- vapply(results, `[[`, 0, "p_value")
    summary$p_holm <- stats::p.adjust(summary$p_value, method = "holm")
  }
  new_chipairs(chiplots, summary, data, level, band, if (test) B else NULL)
}

new_chipairs <- function(chiplots, summary, data, level, band, B) {
  validate_chipairs(structure(list(chiplots = chiplots, summary = summary,
                                   data = data, level = level, band = band,
                                   B = B),
                              class = "chipairs"))
}

validate_chipairs <- function(x) {
  problem <- NULL
  d <- length(x$data)
  if (!is.list(x) || !is.data.frame(x$data) || d < 2L) {
    problem <- "its 'data' must be a data frame of two or more columns"
  } else if (!is.data.frame(x$summary) ||
             nrow(x$summary) != d * (d - 1L) / 2L ||
             length(x$chiplots) != nrow(x$summary)) {
    problem <- "it must hold one chi-plot and one summary row per pair of columns"
  } else if (!all(vapply(x$chiplots, inherits, NA, "chiplot"))) {
    problem <- "its 'chiplots' must be chi-plots"
  } else if (!all(c(x$summary$x, x$summary$y) %in% names(x$data))) {
    problem <- "its summary must name columns of its data"
  }
  if (!is.null(problem)) {
    stop(sprintf("This is not a valid chi-plot matrix: %s.", problem),
         call. = FALSE)
  }
  x
}

# Every pair of columns, the first before the second in the column order.
column_pairs <- function(names) {
  combos <- utils::combn(length(names), 2L)
  data.frame(x = names[combos[1L, ]], y = names[combos[2L, ]],
             stringsAsFactors = FALSE)
}

# The chi-plot of one pair, as chiplot() gives it for the two columns, and
# with `test` its permutation p-value (NA when fewer than two rows are
# complete, where there is nothing to test).
pair_result <- function(data, x_name, y_name, handler, test, B) {
  columns <- data[c(x_name, y_name)]
  complete <- apply_na_action(columns, handler, NULL)$data
  used <- NROW(complete)
  if (used < 2L) {
    empty <- list(index = integer(0), lambda = numeric(0), chi = numeric(0))
    return(list(chiplot = new_chiplot(empty, n = used,
                                      varnames = c(x_name, y_name),
                                      rows = nrow(data)),
                p_value = NA_real_))
  }
  list(chiplot = chiplot(columns, na.action = handler),
       p_value = if (test) pair_p_value(complete[[1L]], complete[[2L]], B))
}

# The p-value of chiplot_test() (statistic "meansq") for one pair, its B
# permutations drawn one after the other from the pair's own random
# stream. The pairs are what runs in parallel; a second layer of futures
# inside each pair would only add its cost (about 30 ms a pair).
pair_p_value <- function(x, y, B) {
  of_chiplot <- chiplot_statistic("meansq", length(x), NULL)
  observed <- of_chiplot(.Call(C_chivals2, x, y)$chi)
  permute <- chiplot_permutation(x, y, of_chiplot)
  permutation_p_value(observed, vapply(seq_len(B), permute, 0))
}

# The half-width of the control band of a chi-plot of n observations.
pair_band_limit <- function(band, level, n, call) {
  if (length(level) != 1L) {
    stop_for_call("'level' must be a single level for the pairs.", call)
  }
  band_limits(band, level, n, call)$limit
}

pairs_summary <- function(pairs, chiplots, band, level, call) {
  n <- vapply(chiplots, attr, 0L, which = "n", exact = TRUE)
  kept <- vapply(chiplots, nrow, 0L)
  limit <- vapply(n, function(m) pair_band_limit(band, level, max(m, 1L), call),
                  0)
  outside <- vapply(seq_along(chiplots), function(p)
    sum(abs(chiplots[[p]]$chi) > limit[p]), 0L) / kept
  mean_chi <- vapply(chiplots, function(cp) mean(cp$chi), 0)
  data.frame(x = pairs$x, y = pairs$y, n = unname(n), kept = unname(kept),
             limit = unname(limit), outside = unname(outside),
             mean_chi = unname(mean_chi), stringsAsFactors = FALSE)
}

#' Print and plot a chi-plot matrix
#'
#' `print()` shows the summary of the pairs, the strongest first (by the
#' size of the mean chi). `plot()` draws, for fewer than nine variables, a
#' matrix like [pairs()]: the chi-plots with their control band below the
#' diagonal, the scatter plots above it, the names on it. From nine
#' variables on it draws a heat map of the mean chi of every pair, with the
#' variables ordered by hierarchical clustering on 1 - |mean chi| so that
#' variables that depend on each other sit together. `autoplot()` draws the
#' chi-plots below the diagonal (fewer than nine variables) or the same heat
#' map with \pkg{ggplot2}.
#'
#' @param x,object A `"chipairs"` object from [chipairs()].
#' @param type `"matrix"` (the chi-plot matrix), `"heatmap"`, or
#'   `"auto"`: the matrix below nine variables, the heat map from nine on.
#' @param digits Significant digits.
#' @param rows The number of pairs to print.
#' @param ... For `plot()`, graphics arguments for the points of the
#'   panels (`pch`, `col`, `cex`); unused otherwise.
#' @return `print()` and `plot()` return `x` invisibly, `autoplot()` a
#'   ggplot object.
#' @seealso [chipairs()]
#' @name chipairs-methods
#' @examples
#' cp <- chipairs(swiss)
#' print(cp, rows = 5)
#' plot(cp)
#' plot(cp, type = "heatmap")
NULL

#' @rdname chipairs-methods
#' @export
print.chipairs <- function(x, digits = max(3L, getOption("digits") - 4L),
                           rows = 20L, ...) {
  s <- x$summary
  cat(sprintf("Chi-plots of %d pairs of %d variables; outside: %s %s%%\n",
              nrow(s), length(x$data), band_name(x$band),
              format(100 * x$level)))
  shown <- s[strongest_first(s), , drop = FALSE]
  shown$outside <- sprintf("%.1f%%", 100 * shown$outside)
  shown$limit <- NULL
  if (!is.null(shown$p_value)) {
    shown$p_value <- format.pval(shown$p_value, digits = 2L)
    shown$p_holm <- format.pval(shown$p_holm, digits = 2L)
  }
  print(utils::head(shown, rows), digits = digits, row.names = FALSE)
  if (nrow(shown) > rows) {
    cat(sprintf("... %d more pairs; $summary gives them all\n",
                nrow(shown) - rows))
  }
  if (!is.null(x$B)) {
    cat(sprintf("p-values from %d permutations per pair; p_holm adjusted for %d pairs\n",
                x$B, nrow(s)))
  }
  invisible(x)
}

# The band in words, for headers and notes.
band_name <- function(band) {
  attr(band_limits(band, default_band_level(band)[1L], 100L, NULL), "label")
}

# Rows of the summary, strongest dependence first: largest |mean chi|.
strongest_first <- function(summary) {
  order(-abs(summary$mean_chi), summary$x, summary$y, na.last = TRUE)
}

# The panels of the matrix: for row r and column c of a d x d grid, the
# names on the diagonal, the chi-plot of the pair below it and the scatter
# plot of column c (across) against row r (up) above it, as pairs() does.
chipairs_layout <- function(names) {
  d <- length(names)
  grid <- expand.grid(col = seq_len(d), row = seq_len(d))[, c("row", "col")]
  grid$kind <- ifelse(grid$row == grid$col, "name",
                      ifelse(grid$row > grid$col, "chiplot", "scatter"))
  low <- pmin(grid$row, grid$col)
  high <- pmax(grid$row, grid$col)
  grid$pair <- ifelse(grid$kind == "name", NA_character_,
                      paste(names[low], names[high], sep = " ~ "))
  grid$x <- names[grid$col]
  grid$y <- names[grid$row]
  grid
}

# The heat map: the matrix of mean chi (1 on the diagonal), the variables
# ordered by complete-linkage clustering on 1 - |mean chi|, and colour
# limits symmetric around 0.
chipairs_heatmap <- function(x) {
  names <- names(x$data)
  d <- length(names)
  values <- diag(1, d)
  dimnames(values) <- list(names, names)
  s <- x$summary
  values[cbind(s$x, s$y)] <- s$mean_chi
  values[cbind(s$y, s$x)] <- s$mean_chi
  distance <- 1 - abs(values)
  distance[is.na(distance)] <- 1
  ordering <- stats::hclust(stats::as.dist(distance))$order
  off_diagonal <- abs(s$mean_chi[is.finite(s$mean_chi)])
  top <- if (length(off_diagonal)) max(off_diagonal, 0.05) else 1
  list(values = values[ordering, ordering], order = names[ordering],
       limits = c(-top, top))
}

# A blue-white-red scale for the heat map, n colours from -limit to limit.
heatmap_colours <- function(n = 101L) {
  grDevices::colorRampPalette(c("#2166ac", "#f7f7f7", "#b2182b"))(n)
}

#' @rdname chipairs-methods
#' @export
plot.chipairs <- function(x, type = c("auto", "matrix", "heatmap"), ...) {
  type <- match.arg(type)
  if (type == "auto") type <- if (length(x$data) < 9L) "matrix" else "heatmap"
  if (type == "matrix") draw_chipairs_matrix(x, ...) else draw_chipairs_heatmap(x)
  invisible(x)
}

draw_chipairs_matrix <- function(x, ...) {
  names <- names(x$data)
  d <- length(names)
  layout <- chipairs_layout(names)
  dots <- list(...)
  # Many points: small and translucent, so that density still shows.
  many <- nrow(x$data) > 2000L
  point <- list(pch = if (is.null(dots$pch)) 20 else dots$pch,
                cex = if (is.null(dots$cex)) if (many) 0.4 else 0.6 else dots$cex,
                col = if (is.null(dots$col)) {
                  if (many) "#33333326" else "grey20"
                } else dots$col)
  old <- graphics::par(mfrow = c(d, d), mar = rep(0.15, 4),
                       oma = c(2.5, 1, 3.5, 1), mgp = c(2, 0.4, 0),
                       tcl = -0.2)
  on.exit(graphics::par(old))
  limits <- stats::setNames(x$summary$limit,
                            paste(x$summary$x, x$summary$y, sep = " ~ "))
  for (k in seq_len(nrow(layout))) {
    panel <- layout[k, ]
    if (panel$kind == "name") {
      graphics::plot.new()
      graphics::box(col = "grey60")
      graphics::text(0.5, 0.5, panel$x, cex = if (d > 5L) 0.9 else 1.1,
                     font = 2)
    } else if (panel$kind == "chiplot") {
      cp <- x$chiplots[[panel$pair]]
      graphics::plot.default(cp$lambda, cp$chi, xlim = c(-1, 1),
                             ylim = c(-1, 1), axes = FALSE, xlab = "",
                             ylab = "", pch = point$pch, cex = point$cex,
                             col = point$col)
      graphics::box()
      graphics::abline(h = 0, col = "grey50")
      graphics::abline(h = c(-1, 1) * limits[[panel$pair]], lty = 2,
                       col = "#d95f02")
    } else {
      graphics::plot.default(x$data[[panel$x]], x$data[[panel$y]],
                             axes = FALSE, xlab = "", ylab = "",
                             pch = point$pch, cex = point$cex,
                             col = point$col)
      graphics::box(col = "grey60")
    }
  }
  graphics::mtext("Chi-plot matrix", side = 3, outer = TRUE, line = 2,
                  font = 2)
  graphics::mtext(sprintf(
    "below: chi-plots (lambda and chi from -1 to 1, dashed: %s %s%%); above: scatter plots",
    band_name(x$band), format(100 * x$level)), side = 3, outer = TRUE, line = 0.7,
    cex = 0.75)
}

draw_chipairs_heatmap <- function(x) {
  map <- chipairs_heatmap(x)
  d <- nrow(map$values)
  colours <- heatmap_colours()
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1L), widths = c(6, 1))
  label_room <- max(graphics::strwidth(map$order, units = "inches",
                                       cex = 0.85)) + 0.3
  graphics::par(mai = c(label_room, label_room, 0.9, 0.1))
  # Rows of the matrix run down the page, as in a printed table.
  graphics::image(seq_len(d), seq_len(d), t(map$values[d:1, , drop = FALSE]),
                  zlim = map$limits, col = colours, axes = FALSE,
                  xlab = "", ylab = "")
  graphics::axis(1, at = seq_len(d), labels = map$order, las = 2,
                 cex.axis = 0.85, tick = FALSE)
  graphics::axis(2, at = d:1, labels = map$order, las = 2, cex.axis = 0.85,
                 tick = FALSE)
  if (d <= 15L) {
    shown <- map$values
    diag(shown) <- NA
    cells <- which(!is.na(shown), arr.ind = TRUE)
    graphics::text(cells[, "col"], d + 1 - cells[, "row"],
                   sprintf("%.2f", shown[cells]), cex = 0.7)
  }
  graphics::box()
  graphics::title(main = "Mean chi of every pair", line = 2.2)
  graphics::mtext("variables ordered by clustering on 1 - |mean chi|",
                  side = 3, line = 0.9, cex = 0.8)
  # The colour key.
  graphics::par(mai = c(label_room, 0.1, 0.9, 0.55))
  key <- seq(map$limits[1L], map$limits[2L], length.out = length(colours))
  graphics::image(1, key, matrix(key, 1L), col = colours, axes = FALSE,
                  xlab = "", ylab = "")
  graphics::axis(4, las = 1, cex.axis = 0.75)
  graphics::box()
  graphics::mtext("mean chi", side = 3, line = 0.3, cex = 0.75)
}

#' @rdname chipairs-methods
#' @exportS3Method ggplot2::autoplot
autoplot.chipairs <- function(object, type = c("auto", "matrix", "heatmap"),
                              ...) {
  type <- match.arg(type)
  if (type == "auto") {
    type <- if (length(object$data) < 9L) "matrix" else "heatmap"
  }
  .data <- ggplot2::.data
  if (type == "heatmap") {
    map <- chipairs_heatmap(object)
    cells <- data.frame(
      x = factor(rep(map$order, times = length(map$order)), levels = map$order),
      y = factor(rep(map$order, each = length(map$order)),
                 levels = rev(map$order)),
      mean_chi = as.vector(t(map$values)))
    # The diagonal stays blank, as in the base plot.
    cells$mean_chi[cells$x == as.character(cells$y)] <- NA
    return(ggplot2::ggplot(cells, ggplot2::aes(.data$x, .data$y,
                                               fill = .data$mean_chi)) +
             ggplot2::geom_tile() +
             ggplot2::scale_fill_gradient2(low = "#2166ac", mid = "#f7f7f7",
                                           high = "#b2182b",
                                           limits = map$limits,
                                           oob = function(v, ...) pmax(pmin(v, map$limits[2L]), map$limits[1L]),
                                           na.value = "white",
                                           name = "mean chi") +
             ggplot2::coord_equal() +
             ggplot2::labs(title = "Mean chi of every pair",
                           subtitle = "variables ordered by clustering on 1 - |mean chi|",
                           x = NULL, y = NULL) +
             ggplot2::theme(axis.text.x = ggplot2::element_text(angle = 90,
                                                                hjust = 1)))
  }
  names <- names(object$data)
  layout <- chipairs_layout(names)
  panels <- layout[layout$kind == "chiplot", ]
  points <- do.call(rbind, lapply(seq_len(nrow(panels)), function(k) {
    cp <- object$chiplots[[panels$pair[k]]]
    data.frame(across = rep(panels$x[k], nrow(cp)),
               up = rep(panels$y[k], nrow(cp)),
               lambda = cp$lambda, chi = cp$chi)
  }))
  bands <- merge(panels[c("x", "y", "pair")],
                 data.frame(pair = paste(object$summary$x, object$summary$y,
                                         sep = " ~ "),
                            limit = object$summary$limit))
  bands <- data.frame(across = bands$x, up = bands$y, limit = bands$limit)
  for (frame in c("points", "bands")) {
    value <- get(frame)
    value$across <- factor(value$across, levels = names)
    value$up <- factor(value$up, levels = names)
    assign(frame, value)
  }
  ggplot2::ggplot(points, ggplot2::aes(.data$lambda, .data$chi)) +
    ggplot2::geom_hline(ggplot2::aes(yintercept = 0 * .data$limit),
                        data = bands, colour = "grey50") +
    ggplot2::geom_hline(ggplot2::aes(yintercept = .data$limit), data = bands,
                        linetype = "dashed", colour = "#d95f02") +
    ggplot2::geom_hline(ggplot2::aes(yintercept = -.data$limit), data = bands,
                        linetype = "dashed", colour = "#d95f02") +
    ggplot2::geom_point(size = 0.6) +
    ggplot2::facet_grid(rows = ggplot2::vars(.data$up),
                        cols = ggplot2::vars(.data$across), drop = FALSE) +
    ggplot2::coord_cartesian(xlim = c(-1, 1), ylim = c(-1, 1)) +
    ggplot2::labs(title = "Chi-plots of the pairs",
                  subtitle = sprintf("dashed: %s %s%%",
                                     band_name(object$band),
                                     format(100 * object$level)),
                  x = "lambda", y = "chi")
}
