# The package's ggplots behave as any ggplot: the user's limits and scales
# win, reference lines hold at any range, and a legend the user adds does
# not squeeze the panel.

x_range <- function(picture) {
  ggplot2::ggplot_build(picture)$layout$panel_params[[1]]$x.range
}

# One plot of each autoplot() method, with its default x range (ggplot2's
# 5% expansion of the range it asks for) where it sets one.
autoplots <- function() {
  set.seed(3)
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  u <- rnorm(200)
  kp <- kplot(u, u + rnorm(200), envelope = TRUE, B = 19)
  stat <- chimult(scale(iris[1:4], scale = FALSE), c(2, 2))
  list(
    chiplot = list(plot = ggplot2::autoplot(cp), range = c(-1.1, 1.1)),
    chiplot_zoom = list(plot = ggplot2::autoplot(cp, zoom = TRUE), range = c(-1.1, 1.1)),
    kplot = list(plot = ggplot2::autoplot(kp), range = c(-0.05, 1.05)),
    chimult = list(plot = ggplot2::autoplot(stat), range = c(1, 150) + c(-1, 1) * 0.05 * 149),
    chimult_qq = list(plot = ggplot2::autoplot(stat, type = "qq")),
    chimult_test = list(plot = ggplot2::autoplot(
      chimult_test(iris[1:4], D = c(2, 2), B = 19, center = "median"))),
    chimult_test_null = list(plot = ggplot2::autoplot(
      chimult_test(iris[1:4], D = c(2, 2), B = 19, center = "median"), type = "null")),
    chiplot_test = list(plot = ggplot2::autoplot(chiplot_test(u, u + rnorm(200), B = 19))),
    chiplot_band = list(plot = ggplot2::autoplot(chiplot_band(50, B = 20)),
                        range = c(0.8, 0.995) + c(-1, 1) * 0.05 * 0.195),
    chipairs = list(plot = ggplot2::autoplot(chipairs(swiss[1:3]), type = "matrix"),
                    range = c(-1.1, 1.1)))
}

test_that("the user's xlim() sets the panel's range of every autoplot, without a message", {
  skip_if_not_installed("ggplot2")
  for (name in names(cases <- autoplots())) {
    case <- cases[[name]]
    if (!is.null(case$range)) {
      expect_equal(x_range(case$plot), case$range, label = name)
    }
    # The chi-plot matrix sets its own ticks, so a user's x scale replaces
    # that one, with ggplot2's note.
    zoom <- if (name == "chipairs") {
      suppressMessages(case$plot + ggplot2::xlim(-0.5, 0.5))
    } else {
      expect_no_message(case$plot + ggplot2::xlim(-0.5, 0.5))
    }
    expect_equal(suppressWarnings(x_range(zoom)), c(-0.55, 0.55), label = name)
  }
})

test_that("reference lines hold at the user's limits", {
  skip_if_not_installed("ggplot2")
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  limits <- brenzel:::chiplot_coords(cp, 0.95, "simulated", FALSE, NULL)$lines$limit
  picture <- ggplot2::autoplot(cp) + ggplot2::xlim(-0.2, 0.2) + ggplot2::ylim(-0.5, 0.5)
  built <- suppressWarnings(ggplot2::ggplot_build(picture))
  expect_equal(built$data[[1]]$yintercept, 0)
  expect_equal(sort(built$data[[3]]$yintercept), c(-limits, limits))

  set.seed(1)
  u <- rnorm(100)
  kp <- kplot(u, u + rnorm(100))
  zoomed <- suppressWarnings(ggplot2::ggplot_build(ggplot2::autoplot(kp) + ggplot2::xlim(0.1, 0.4)))
  k0 <- zoomed$data[[2]]
  expect_false(anyNA(k0$y))
  expect_equal(range(k0$x), c(0.1, 0.4))
  expect_equal(k0$y, brenzel:::kendall_K0(k0$x))
  # Beyond [0, 1], where W cannot lie, K0 is not drawn, and without a warning.
  expect_no_warning(
    wide <- ggplot2::ggplot_build(ggplot2::autoplot(kp) + ggplot2::xlim(-0.5, 1.5)))
  drawn <- wide$data[[2]][!is.na(wide$data[[2]]$y), ]
  expect_true(all(drawn$x >= 0 & drawn$x <= 1))
  expect_lt(min(drawn$x), 0.01)
})

test_that("a legend the user adds to a K-plot lies along the bottom like the plot's own", {
  skip_if_not_installed("ggplot2")
  set.seed(1)
  u <- rnorm(100)
  kp <- kplot(u, u + rnorm(100))
  picture <- ggplot2::autoplot(kp)
  # No direction forced on every legend: a colour bar keeps ggplot2's
  # horizontal one at the bottom instead of standing a tall bar under the
  # panel.
  expect_null(picture$theme$legend.direction)
  expect_identical(picture$theme$legend.position, "bottom")
  # The panel's share of the height drops by no more than the bar's.
  panel_height <- function(p) {
    grDevices::pdf(NULL, width = 6, height = 6)
    on.exit(grDevices::dev.off())
    grob <- ggplot2::ggplotGrob(p)
    grid::convertHeight(grid::grobHeight(grob), "in")
    panel <- grob$layout[grob$layout$name == "panel", ]
    heights <- grid::convertHeight(grob$heights, "in", valueOnly = TRUE)
    rest <- sum(heights[-panel$t])
    6 - rest
  }
  plain <- panel_height(picture)
  coloured <- panel_height(picture + ggplot2::aes(colour = index))
  expect_gt(coloured, 0.75 * plain)
})
