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
