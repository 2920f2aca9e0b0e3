# What the plots draw, checked by value: the coordinates, ranges and
# reference lines come from small functions that both the base plots and
# their ggplot2 twins use.

test_that("the Q-Q plot pairs the sorted finite values with normal quantiles", {
  stat <- structure(c(3, NaN, -1, 2, -Inf), D = c(1L, 1L), class = "chimult")
  coords <- brenzel:::chimult_qq_coords(stat)
  expect_identical(coords$points$row, c(3L, 4L, 1L))
  expect_identical(coords$points$value, c(-1, 2, 3))
  expect_identical(coords$points$x, qnorm(ppoints(3)))
  expect_identical(coords$ylim, c(-1, 3))
})

test_that("the index plot draws finite values at their rows, with a line per level", {
  stat <- structure(c(0.5, NaN, -4, 2), D = c(1L, 1L), class = "chimult")
  coords <- brenzel:::chimult_index_coords(stat, c(0.95, 0.99), quote(plot()))
  expect_identical(coords$points$row, c(1L, 3L, 4L))
  expect_identical(coords$points$x, c(1L, 3L, 4L))
  expect_identical(coords$lines$limit, qnorm(c(0.975, 0.995)))
  expect_identical(coords$xlim, c(1, 4))
  expect_identical(coords$ylim, c(-4, qnorm(0.995)))
  expect_identical(nrow(brenzel:::chimult_index_coords(stat, NULL, NULL)$lines), 0L)
})

test_that("the rows to label are the largest in absolute value, ties by row", {
  values <- c(1, -5, NaN, 4, -4, Inf)
  expect_identical(brenzel:::extreme_rows(values, 3L), c(2L, 4L, 5L))
  expect_identical(brenzel:::extreme_rows(values, 0L), integer(0))
  expect_identical(brenzel:::extreme_rows(values, 10L), c(2L, 4L, 5L, 1L))
  expect_identical(brenzel:::row_labels(c(2L, 4L), NULL), c("2", "4"))
  expect_identical(brenzel:::row_labels(c(2L, 4L), letters), c("b", "d"))
  for (bad in list(-1, 1.5, NA, "3", c(1, 2))) {
    expect_error(plot(structure(1, D = 1L, class = "chimult"), label = bad),
                 "'label' must be a whole number of points to label")
  }
})

test_that("large data get small translucent filled points", {
  threshold <- brenzel:::large_data_points
  expect_identical(brenzel:::point_style(threshold)$pch, 1)
  expect_identical(brenzel:::point_style(threshold + 1L)$pch, 16)
  expect_identical(brenzel:::point_style(20000L)$col,
                   grDevices::adjustcolor("black", brenzel:::point_style(20000L)$alpha))
  large <- brenzel:::point_style(20000L)
  expect_identical(large$pch, 16)
  expect_lt(large$alpha, 0.5)
  expect_gte(large$alpha, brenzel:::point_style(1e7)$alpha)
})

test_that("axis labels use the short name of a variable", {
  cases <- c("faithful$waiting" = "waiting", "df[[\"x y\"]]" = "x y",
             "r[, \"DAX\"]" = "DAX", "log(x)" = "log(x)", "x" = "x", "a$b$c" = "a$b$c")
  for (label in names(cases)) {
    expect_identical(brenzel:::short_label(label), cases[[label]], label = label)
  }
})

test_that("autoplot() of a chimult draws the same points and lines as plot()", {
  skip_if_not_installed("ggplot2")
  stat <- chimult(scale(iris[1:4], scale = FALSE), c(2, 2))
  picture <- ggplot2::autoplot(stat, level = c(0.95, 0.99), label = 2)
  expect_s3_class(picture, "ggplot")
  built <- ggplot2::ggplot_build(picture)
  coords <- brenzel:::chimult_index_coords(stat, c(0.95, 0.99), NULL)
  points <- built$data[[2]]
  expect_equal(points$x, coords$points$x)
  expect_equal(points$y, coords$points$value)
  expect_equal(sort(built$data[[3]]$yintercept),
               sort(c(-coords$lines$limit, coords$lines$limit)))
  expect_identical(built$data[[4]]$label,
                   as.character(brenzel:::extreme_rows(as.vector(stat), 2L)))

  qq <- ggplot2::ggplot_build(ggplot2::autoplot(stat, type = "qq"))
  expect_equal(qq$data[[2]]$y, sort(as.vector(stat)))
})

test_that("a chi-plot draws its points, its band per level and its names", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  coords <- brenzel:::chiplot_coords(cp, c(0.9, 0.99), "fisher-switzer",
                                     FALSE, NULL)
  expect_identical(coords$points$row, cp$index)
  expect_identical(coords$points$x, cp$lambda)
  expect_identical(coords$points$value, cp$chi)
  expect_identical(coords$lines$limit, c(1.54, 2.18) / sqrt(272))
  expect_identical(coords$ylim, c(-1, 1))
  expect_identical(coords$title, "Chi-plot of eruptions and waiting")
  expect_identical(coords$subtitle, sprintf("%d of 272 observations kept", nrow(cp)))

  # Zoomed: the points and the band lines with a margin, within [-1, 1].
  zoomed <- brenzel:::chiplot_coords(cp, 0.95, "fisher-switzer", TRUE, NULL)
  span <- range(c(cp$chi, 1.78 / sqrt(272), -1.78 / sqrt(272)))
  margin <- 0.05 * diff(span)
  expect_identical(zoomed$ylim, c(span[1] - margin, min(1, span[2] + margin)))
  expect_identical(brenzel:::zoomed_range(c(NaN, 0.01, -0.02)),
                   c(-0.02 - 0.0015, 0.01 + 0.0015))
  expect_identical(nrow(brenzel:::chiplot_coords(cp, NULL, "fisher-switzer",
                                                 FALSE, NULL)$lines), 0L)
  expect_error(plot(cp, zoom = NA), "'zoom' must be TRUE or FALSE.", fixed = TRUE)

  returns <- diff(log(EuStockMarkets))
  lower <- chiplot(returns[, "DAX"], returns[, "FTSE"], tail = "lower")
  lower_coords <- brenzel:::chiplot_coords(lower, 0.95, "fisher-switzer", FALSE, NULL)
  expect_identical(lower_coords$title, "Lower-tail chi-plot of DAX and FTSE")
  expect_identical(lower_coords$subtitle,
                   sprintf("%d of the %d observations below both medians kept",
                           nrow(lower), attr(lower, "n", exact = TRUE)))
})

test_that("the legend goes to the corner where it and a margin cover the fewest points", {
  corner <- brenzel:::legend_corner
  # A legend of 0.3 by 0.2 in a unit square, with a margin of 0.06.
  expect_identical(corner(c(0.9, 0.95), c(0.9, 0.95), c(0, 1), c(0, 1), 0.3, 0.2),
                   "topleft")
  expect_identical(corner(numeric(0), numeric(0), c(0, 1), c(0, 1), 0.3, 0.2),
                   "topright")
  expect_identical(corner(c(0.1, 0.1, 0.9, 0.9), c(0.9, 0.95, 0.9, 0.1),
                          c(0, 1), c(0, 1), 0.3, 0.2), "bottomleft")
  # A point just beyond the box, within the margin, counts; a wider legend
  # reaches points a narrow one does not.
  expect_identical(corner(c(0.65, 0.1), c(0.9, 0.1), c(0, 1), c(0, 1), 0.3, 0.2),
                   "topleft")
  expect_identical(corner(c(0.5, 0.1), c(0.9, 0.1), c(0, 1), c(0, 1), 0.3, 0.2),
                   "topright")
  expect_identical(corner(c(0.5, 0.1), c(0.9, 0.1), c(0, 1), c(0, 1), 0.5, 0.2),
                   "bottomright")
  # A reference line under a corner rules it out before any point does: with
  # a line near the bottom, the top left takes its point rather than the
  # empty bottom corners.
  expect_identical(corner(c(0.1, 0.9, 0.95), c(0.9, 0.9, 0.95), c(0, 1),
                          c(0, 1), 0.3, 0.2, lines_y = 0.1), "topleft")
  expect_identical(corner(c(0.1, 0.9), c(0.9, 0.9), c(0, 1), c(0, 1), 0.3, 0.2,
                          lines_y = 0.5), "bottomright")
})

test_that("labels of nearby points are moved apart, inside the plotting region", {
  place <- brenzel:::label_positions
  # Three points close together at the top: the first label goes below its
  # point (above it would leave the region), the others move sideways.
  placed <- place(c(0, 0.01, 0.02), c(0.98, 0.975, 0.97), c("19327", "6963", "7058"),
                  char_width = 0.02, line_height = 0.05, xlim = c(-1, 1), ylim = c(-1, 1))
  expect_identical(placed$y, c(0.98, 0.975, 0.97) - 0.8 * 0.05)
  widths <- nchar(c("19327", "6963", "7058")) * 0.02
  for (i in 1:2) for (j in (i + 1):3) {
    expect_gte(abs(placed$x[i] - placed$x[j]), (widths[i] + widths[j]) / 2)
  }
  expect_identical(placed$moved, c(FALSE, TRUE, TRUE))
  expect_true(all(placed$x - widths / 2 >= -1 & placed$x + widths / 2 <= 1))
  # Apart, labels stay on their points: above a positive value, below a
  # negative one.
  apart <- place(c(-0.5, 0.5), c(0.2, -0.2), c("1", "2"), 0.02, 0.05, c(-1, 1), c(-1, 1))
  expect_identical(apart$x, c(-0.5, 0.5))
  expect_identical(apart$y, c(0.2 + 0.04, -0.2 - 0.04))
  expect_identical(apart$moved, c(FALSE, FALSE))
  # At the right edge the move goes left.
  edge <- place(c(0.95, 0.95), c(0.5, 0.5), c("10", "11"), 0.02, 0.05, c(-1, 1), c(-1, 1))
  expect_lt(edge$x[2], edge$x[1])
})

test_that("per-point colours of the data's rows follow the points left after NA", {
  air <- airquality[c("Solar.R", "Ozone")]
  cp <- chiplot(air)
  expect_identical(brenzel:::data_rows(cp), 153L)
  args <- brenzel:::plot_arguments(list(), list(col = seq_len(153)),
                                   brenzel:::data_rows(cp), cp$index)
  expect_identical(args$col, cp$index)
})

test_that("autoplot() of a chi-plot draws the same points and band as plot()", {
  skip_if_not_installed("ggplot2")
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  built <- ggplot2::ggplot_build(ggplot2::autoplot(cp, level = c(0.9, 0.95), label = 1,
                                                    band = "fisher-switzer"))
  expect_equal(built$data[[2]]$x, cp$lambda)
  expect_equal(built$data[[2]]$y, cp$chi)
  expect_equal(sort(built$data[[3]]$yintercept),
               sort(c(-1, 1) %o% (c(1.54, 1.78) / sqrt(272))))
  # One line type per level, the same above and below zero.
  expect_length(unique(built$data[[3]]$linetype), 2L)
  expect_identical(brenzel:::level_line_types(3L),
                   c("dashed", "dotdash", "dotted"))
  expect_identical(built$data[[4]]$label,
                   as.character(cp$index[which.max(abs(cp$chi))]))
  expect_identical(built$plot$labels$title, "Chi-plot of eruptions and waiting")
})

# The fill of the panel's background in the drawn plot: the theme in use.
panel_fill <- function(picture) {
  # ggplotGrob() draws on the current device; a null one leaves no file.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grob <- ggplot2::ggplotGrob(picture)
  panel <- grob$grobs[[which(grob$layout$name == "panel")]]
  panel$children[[1]]$children[[1]]$gp$fill
}

test_that("autoplot() takes the theme in use and the object's column names", {
  skip_if_not_installed("ggplot2")
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  stat <- chimult(scale(iris[1:4], scale = FALSE), c(2, 2))
  old <- ggplot2::theme_set(ggplot2::theme_dark())
  on.exit(ggplot2::theme_set(old))
  for (picture in list(ggplot2::autoplot(cp), ggplot2::autoplot(stat),
                       ggplot2::autoplot(stat, type = "qq"))) {
    expect_identical(panel_fill(picture), "grey50")
  }
  ggplot2::theme_set(ggplot2::theme_bw())
  expect_identical(panel_fill(ggplot2::autoplot(cp)), "white")

  # A mapping added by the user reaches the points, by the object's names.
  cp$long <- faithful$eruptions[cp$index] > 3
  by_index <- ggplot2::ggplot_build(ggplot2::autoplot(cp, level = c(0.9, 0.95), label = 2) +
                                      ggplot2::aes(colour = index))
  expect_gt(length(unique(by_index$data[[2]]$colour)), 100L)
  by_added <- ggplot2::ggplot_build(ggplot2::autoplot(cp) + ggplot2::aes(colour = long))
  expect_length(unique(by_added$data[[2]]$colour), 2L)
  expect_named(ggplot2::autoplot(cp)$data, c("index", "lambda", "chi", "long"))
  for (type in c("index", "qq")) {
    picture <- ggplot2::autoplot(stat, type = type, label = 3) + ggplot2::aes(colour = index)
    expect_no_error(ggplot2::ggplot_build(picture))
  }
  expect_named(ggplot2::autoplot(stat, type = "qq")$data, c("index", "quantile", "value"))
})

test_that("a test's null distribution is drawn from its replicates, with the observed value in range", {
  bars <- brenzel:::null_distribution_bars
  # Few distinct values: a bar each, 0.8 of the smallest gap wide.
  few <- bars(c(0, 0.1, 0.1, 0.3, 0.1))
  expect_equal(few$left, c(0, 0.1, 0.3) - 0.04)
  expect_equal(few$right, c(0, 0.1, 0.3) + 0.04)
  expect_identical(few$count, c(1L, 3L, 1L))
  expect_identical(bars(c(2, 2))$count, 2L)
  expect_equal(bars(c(2, 2))$right - bars(c(2, 2))$left, 0.16)
  # Many: pretty bins, every value counted once.
  set.seed(1)
  values <- rexp(999)
  many <- bars(values)
  expect_identical(sum(many$count), 999L)
  expect_identical(many$left[-1], many$right[-nrow(many)])
  expect_lte(min(many$left), min(values))
  expect_gte(max(many$right), max(values))
  expect_gte(nrow(many), 10L)

  test <- structure(list(statistic = c("n mean(chi^2)" = 40), parameter = c(B = 999),
                         p.value = 0.001, null = "shift", replicates = values),
                    class = c("chiplot_test", "htest"))
  coords <- brenzel:::null_distribution_coords(test, "x", NULL)
  expect_identical(coords$bars, many)
  expect_identical(coords$observed, 40)
  expect_identical(coords$xlim, c(min(many$left), 40))
  expect_identical(coords$ylim, c(0, max(many$count)))
  expect_identical(coords$xlab, "n mean(chi^2)")
  expect_identical(coords$note, "999 circular shifts; line: the observed value, 40")
  expect_identical(coords$title, "Null distribution of the statistic (p = 0.001)")

  empty <- test
  empty$statistic[] <- NA
  empty$replicates <- numeric(0)
  expect_error(brenzel:::null_distribution_coords(empty, "x", NULL),
               "'x' has no null distribution to draw", class = "brenzel_error")
})

test_that("plot() and autoplot() of both tests draw the null distribution", {
  set.seed(2)
  test <- chiplot_test(faithful$eruptions, faithful$waiting, B = 49)
  block <- chimult_test(iris[1:4], D = c(2, 2), B = 19, center = "median")
  expect_draws_invisibly(list(function() plot(test), function() plot(test, main = "mine"),
                              function() plot(block, type = "null"),
                              function() plot(block, type = "n")),
                         "htest")
  expect_error(plot(block, type = "hist"), "'type' must be \"qq\" or \"null\".",
               fixed = TRUE)
  skip_if_not_installed("ggplot2")
  built <- ggplot2::ggplot_build(ggplot2::autoplot(test))
  coords <- brenzel:::null_distribution_coords(test, "x", NULL)
  expect_identical(built$data[[1]]$ymax, as.numeric(coords$bars$count))
  expect_identical(built$data[[2]]$xintercept, unname(test$statistic))
  null_block <- ggplot2::ggplot_build(ggplot2::autoplot(block, type = "null"))
  expect_identical(null_block$data[[2]]$xintercept, unname(block$statistic))
  expect_identical(sum(null_block$data[[1]]$ymax), 19)
  expect_error(ggplot2::autoplot(block, type = 1), "'type' must be")
})

test_that("a simulated band is drawn by level beside the table's band and Fisher and Switzer's", {
  band <- brenzel:::new_chiplot_band(c(0.9, 0.95), c(0.3, 0.35), c(0.01, 0.004),
                                     100, 200, "simultaneous")
  coords <- brenzel:::band_plot_coords(band)
  curves <- coords$curves
  expect_identical(levels(curves$band),
                   c("this band: simulated simultaneous, B = 200",
                     "table's simulated pointwise band", "Fisher-Switzer (asymptotic)"))
  mine <- curves[as.integer(curves$band) == 1L, ]
  expect_identical(mine$level, c(0.9, 0.95))
  expect_equal(mine$c, c(3, 3.5))
  expect_equal(curves$limit, curves$c / 10)
  table <- brenzel:::simulated_table_band(c(0.8, 0.85, 0.9, 0.95, 0.975, 0.99, 0.995),
                                          100, NULL)
  expect_identical(curves$c[as.integer(curves$band) == 2L], table$c)
  expect_identical(curves$c[as.integer(curves$band) == 3L], c(1.54, 1.78, 2.18))
  expect_identical(coords$limit_labels, c("\u00b10.300", "\u00b10.350"))
  expect_identical(coords$xlim, c(0.8, 0.995))
  expect_equal(coords$ylim, c(0, 1.08 * 3.5))
  expect_identical(coords$title, "Control band for chi-plots of n = 100")
  expect_draws_invisibly(list(function() plot(band)), "chiplot_band")
  skip_if_not_installed("ggplot2")
  built <- ggplot2::ggplot_build(ggplot2::autoplot(band))
  expect_identical(built$data[[3]]$label, coords$limit_labels)
  expect_equal(sort(built$data[[2]]$y), sort(curves$c))
})

test_that("the chi-plot matrix puts chi-plots below the diagonal and strengths above", {
  cp <- chipairs(swiss[1:3])
  cells <- brenzel:::chipairs_matrix_cells(cp)
  s <- cp$summary
  # Below: column across, row up, as pairs() draws them.
  expect_identical(as.character(cells$lower$across), c("Fertility", "Fertility", "Agriculture"))
  expect_identical(as.character(cells$lower$up), c("Agriculture", "Examination", "Examination"))
  expect_identical(levels(cells$lower$up), names(swiss)[1:3])
  key <- paste(s$x, s$y, sep = " ~ ")
  expect_identical(cells$lower$limit, s$limit[match(cells$lower$pair, key)])
  # Above: the same pairs mirrored, with the heat map's colour and text.
  expect_setequal(cells$upper$pair, cells$lower$pair)
  hit <- match(cells$upper$pair, key)
  expect_identical(cells$upper$fill, brenzel:::strength_colours(s$strength[hit], s$direction[hit]))
  expect_identical(cells$upper$label,
                   paste0(brenzel:::format_strength(s$strength[hit], s$direction[hit]),
                          "\n", sprintf("%.0f%% out", 100 * s$outside[hit])))
  expect_identical(cells$upper$text_colour == "white", s$strength[hit] > 0.6)

  strips <- brenzel:::strip_names
  expect_identical(strips(c("Fertility", "Infant.Mortality", "a_long_name_here", "Sepal Length"), 8),
                   c("Fertility", "Infant.\nMortality", "a_long_\nname_\nhere", "Sepal\nLength"))
  expect_identical(strips("Infant.Mortality", 3), "Infant.Mortality")
  expect_identical(strips("Agriculturalists", 8), "Agriculturalists")
})
