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

test_that("the legend goes to the corner with the fewest points", {
  corner <- brenzel:::legend_corner
  expect_identical(corner(c(0.9, 0.95), c(0.9, 0.95), c(0, 1), c(0, 1)), "topleft")
  expect_identical(corner(numeric(0), numeric(0), c(0, 1), c(0, 1)), "topright")
  expect_identical(corner(c(0.1, 0.1, 0.9, 0.9), c(0.9, 0.95, 0.9, 0.1),
                          c(0, 1), c(0, 1)), "bottomleft")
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
