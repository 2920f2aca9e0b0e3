# Draws the gallery in man/figures: each picture of the package as a base
# plot (left) and its ggplot2 twin (right) in one PNG, on R's own data.
# Run with `make gallery`; the README and the help pages show the files.
# Usage: Rscript tools/gallery.R [OUT_DIR]
suppressPackageStartupMessages({
  library(brenzel)
  library(ggplot2)
})
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else "man/figures"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
set.seed(20261215)

# One PNG: the base plot in the left half, the ggplot in the right half.
side_by_side <- function(file, base, gg, width = 1400, height = 640) {
  path <- file.path(out_dir, file)
  grDevices::png(path, width = width, height = height, res = 120)
  on.exit(grDevices::dev.off())
  graphics::par(mfrow = c(1, 2), mar = c(4.5, 4.5, 4, 1))
  base()
  graphics::plot.new()
  print(gg, vp = grid::viewport(x = 0.75, width = 0.5))
  cat("wrote", path, "\n")
}

cp <- chiplot(faithful$eruptions, faithful$waiting)
side_by_side("gallery-chiplot.png",
             function() plot(cp, level = c(0.9, 0.95, 0.99)),
             autoplot(cp, level = c(0.9, 0.95, 0.99)))

iris_stat <- chimult(scale(iris[1:4], scale = FALSE), D = c(2, 2))
side_by_side("gallery-chimult-index.png",
             function() plot(iris_stat, level = c(0.95, 0.99), label = 3),
             autoplot(iris_stat, level = c(0.95, 0.99), label = 3))

block_test <- chimult_test(scale(iris[1:4], scale = FALSE), D = c(2, 2), B = 199)
side_by_side("gallery-chimult-test.png",
             function() plot(block_test),
             autoplot(block_test))

side_by_side("gallery-chimult-test-null.png",
             function() plot(block_test, type = "null"),
             autoplot(block_test, type = "null"))

pair_test <- chiplot_test(faithful$eruptions, faithful$waiting, B = 999,
                          statistic = "outside")
side_by_side("gallery-chiplot-test.png", function() plot(pair_test),
             autoplot(pair_test))

whole_band <- chiplot_band(272, level = c(0.9, 0.95, 0.99), B = 500,
                           type = "simultaneous")
side_by_side("gallery-chiplot-band.png", function() plot(whole_band),
             autoplot(whole_band))

returns <- diff(log(EuStockMarkets))[, c("DAX", "CAC")]
lower <- chiplot(returns, tail = "lower")
side_by_side("gallery-chiplot-tail.png",
             function() plot(lower, band = "simulated"),
             autoplot(lower, band = "simulated"))

kp <- kplot(returns)
side_by_side("gallery-kplot.png", function() plot(kp), autoplot(kp))

# A chi-plot matrix lays out its own panels, so its two pictures are two
# files.
one_by_one <- function(stem, base, gg, size = 800) {
  path <- file.path(out_dir, paste0(stem, "-base.png"))
  grDevices::png(path, width = size, height = size, res = 110)
  base()
  grDevices::dev.off()
  cat("wrote", path, "\n")
  path <- file.path(out_dir, paste0(stem, "-ggplot.png"))
  ggplot2::ggsave(path, gg, width = size / 110, height = size / 110, dpi = 110)
  cat("wrote", path, "\n")
}

swiss_pairs <- chipairs(swiss[1:4])
one_by_one("gallery-chipairs", function() plot(swiss_pairs), autoplot(swiss_pairs))

mtcars_pairs <- chipairs(mtcars)
one_by_one("gallery-chipairs-heatmap", function() plot(mtcars_pairs),
           autoplot(mtcars_pairs))

set.seed(1)
u <- rnorm(20000)
large <- chiplot(u, u + rnorm(20000, sd = 8))
side_by_side("gallery-chiplot-large.png",
             function() plot(large, band = "simulated", level = c(0.95, 0.99), zoom = TRUE),
             autoplot(large, band = "simulated", level = c(0.95, 0.99), zoom = TRUE))
