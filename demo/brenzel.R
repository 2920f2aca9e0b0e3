# brenzel on R's own data sets: the chi-plot of Old Faithful's eruptions,
# the chi-plot of two airquality variables with missing values, and the
# multivariate statistic of the iris measurements in two blocks.
#
# The pictures are PNG files in the folder named by the environment
# variable BRENZEL_DEMO_DIR (`make demo` sets it to out/demo in the
# checkout), or else in a new folder under tempdir(); the demo prints where.
library(brenzel)

demo_dir <- Sys.getenv("BRENZEL_DEMO_DIR", unset = "")
demo_dir_is_temporary <- !nzchar(demo_dir)
if (demo_dir_is_temporary) demo_dir <- file.path(tempdir(), "brenzel-demo")
dir.create(demo_dir, recursive = TRUE, showWarnings = FALSE)

# Draws two panels side by side into one PNG file and returns its path.
draw_png <- function(file, left, right) {
  path <- file.path(demo_dir, file)
  grDevices::png(path, width = 1500, height = 720, res = 130)
  old <- graphics::par(mfrow = c(1, 2), mar = c(4.5, 4.5, 4, 1))
  left()
  right()
  graphics::par(old)
  grDevices::dev.off()
  path
}

band_share <- function(cp) {
  s <- summary(cp, level = 0.95)
  sprintf("%d of %d observations kept, %.0f%% of them outside the 95%% band",
          s$kept, s$n, 100 * s$band$share)
}

# Old Faithful: a long wait comes before a long eruption. The chi-plot's
# points lie far above the band over the whole range of lambda.
faithful_cp <- chiplot(faithful[c("eruptions", "waiting")])
faithful_png <- draw_png("faithful-chiplot.png",
  function() plot(faithful$eruptions, faithful$waiting,
                  xlab = "eruption (minutes)", ylab = "waiting time (minutes)",
                  main = "Old Faithful geyser (faithful)"),
  function() plot(faithful_cp, main = "Chi-plot: eruptions and waiting"))

# airquality: Ozone has 37 missing values and Solar.R 7. As given, those
# rows are never kept and never counted as lying below another row in the
# variable where they are missing; na.omit() gives the complete cases.
air_all <- chiplot(airquality$Solar.R, airquality$Ozone)
air_rows <- na.omit(airquality[c("Solar.R", "Ozone")])
air_complete <- chiplot(air_rows)
air_png <- draw_png("airquality-chiplot.png",
  function() plot(air_all, level = c(0.9, 0.95, 0.99),
                  main = "Solar.R and Ozone, all 153 rows"),
  function() plot(air_complete, level = c(0.9, 0.95, 0.99),
                  main = sprintf("Solar.R and Ozone, %d complete rows",
                                 nrow(air_rows))))

# iris: sepal (length, width) against petal (length, width), centred so
# that the sign of each value says on which side of the mean it lies.
iris_centred <- scale(iris[1:4], scale = FALSE)
iris_stat <- chimult(iris_centred, D = c(2, 2))
species_colour <- c("#1b9e77", "#d95f02", "#7570b3")[iris$Species]
iris_png <- draw_png("iris-chimult.png",
  function() {
    plot(iris_stat, col = species_colour, pch = 19,
         main = "iris: sepal block against petal block")
    graphics::legend("bottomleft", legend = levels(iris$Species),
                     col = c("#1b9e77", "#d95f02", "#7570b3"), pch = 19,
                     bg = "white", cex = 0.85)
  },
  function() plot(iris_stat, type = "qq", col = species_colour, pch = 19,
                  main = "iris: normal Q-Q plot"))

outside <- tapply(abs(as.vector(iris_stat)) > stats::qnorm(0.975),
                  iris$Species, mean)

cat("brenzel demo: pictures written to ", demo_dir, "\n", sep = "")
if (demo_dir_is_temporary) {
  cat("  (a temporary folder, removed when R ends; set the environment",
      "variable BRENZEL_DEMO_DIR to keep them)\n")
}
cat(sprintf("  %-24s %s\n", basename(faithful_png),
            paste("faithful, eruptions and waiting:", band_share(faithful_cp))))
cat(sprintf("  %-24s %s\n", basename(air_png),
            paste("airquality, Solar.R and Ozone, all rows:", band_share(air_all))))
cat(sprintf("  %-24s %s\n", "",
            paste("complete rows only:", band_share(air_complete))))
cat(sprintf("  %-24s %s\n", basename(iris_png),
            sprintf("iris, blocks (2, 2): median statistic %.2f; beyond +/-1.96: %s",
                    stats::median(as.vector(iris_stat)),
                    paste(sprintf("%s %.0f%%", names(outside), 100 * outside),
                          collapse = ", "))))
