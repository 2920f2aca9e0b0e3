# brenzel on R's own data sets: the chi-plot of Old Faithful's eruptions,
# the chi-plot of two airquality variables with missing values, the
# multivariate statistic of the iris measurements in two blocks, tail
# chi-plots and the Kendall plot of two stock indices, and chi-plot
# matrices of swiss and mtcars.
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

# airquality: Ozone has 37 missing values and Solar.R 7. By default
# (na.action = na.omit) the chi-plot is that of the complete rows. With
# na.pass the rows with a missing value stay in n, are never kept, and are
# never counted as lying below another row where they are missing.
air_all <- chiplot(airquality$Solar.R, airquality$Ozone, na.action = na.pass)
air_rows <- na.omit(airquality[c("Solar.R", "Ozone")])
air_complete <- chiplot(airquality$Solar.R, airquality$Ozone)
air_png <- draw_png("airquality-chiplot.png",
  function() plot(air_all, level = c(0.9, 0.95, 0.99),
                  main = "Solar.R and Ozone, all 153 rows (na.pass)"),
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

# EuStockMarkets: daily log-returns of DAX and CAC, 1991-1998. The tail
# chi-plots (Abberger, 2005) look at joint down days and joint up days
# separately: points above the band show that, within the tail, large
# losses (or gains) of one index go with large ones of the other.
returns <- diff(log(EuStockMarkets))
dax_cac <- returns[, c("DAX", "CAC")]
lower_cp <- chiplot(dax_cac, tail = "lower")
upper_cp <- chiplot(dax_cac, tail = "upper")
tails_png <- draw_png("eustock-tails.png",
  function() plot(lower_cp, band = "simulated",
                  main = "Lower tail: DAX and CAC both below their medians"),
  function() plot(upper_cp, band = "simulated",
                  main = "Upper tail: DAX and CAC both above their medians"))

# The Kendall plot of the same returns: far above the diagonal
# (independence), below the curve of perfect positive dependence.
# Returns rounded to the quoted prices tie; kplot() breaks the ties at
# random and says so, and the seed makes the picture the same every time.
set.seed(20261215)
dax_cac_kp <- kplot(dax_cac)
kplot_png <- draw_png("eustock-kplot.png",
  function() plot(as.vector(dax_cac[, "DAX"]), as.vector(dax_cac[, "CAC"]),
                  pch = 20, col = "#00000060",
                  xlab = "DAX daily log-return", ylab = "CAC daily log-return",
                  main = "EuStockMarkets, 1860 trading days"),
  function() plot(dax_cac_kp, main = "Kendall plot: DAX and CAC"))

# Chi-plot matrices: the six variables of swiss as a matrix of chi-plots
# and scatter plots; the eleven of mtcars as a heat map of their strength.
swiss_pairs <- chipairs(swiss)
mtcars_pairs <- chipairs(mtcars)
draw_one_png <- function(file, draw, width = 1300, height = 1300) {
  path <- file.path(demo_dir, file)
  grDevices::png(path, width = width, height = height, res = 130)
  draw()
  grDevices::dev.off()
  path
}
swiss_png <- draw_one_png("swiss-chipairs.png", function() plot(swiss_pairs))
mtcars_png <- draw_one_png("mtcars-chipairs.png", function() plot(mtcars_pairs),
                           width = 1200, height = 1100)

cat("brenzel demo: pictures written to ", demo_dir, "\n", sep = "")
if (demo_dir_is_temporary) {
  cat("  (a temporary folder, removed when R ends; set the environment",
      "variable BRENZEL_DEMO_DIR to keep them)\n")
}
cat(sprintf("  %-24s %s\n", basename(faithful_png),
            paste("faithful, eruptions and waiting:", band_share(faithful_cp))))
cat(sprintf("  %-24s %s\n", basename(air_png),
            paste("airquality, Solar.R and Ozone, all rows (na.pass):", band_share(air_all))))
cat(sprintf("  %-24s %s\n", "",
            paste("complete rows only:", band_share(air_complete))))
cat(sprintf("  %-24s %s\n", basename(iris_png),
            sprintf("iris, blocks (2, 2): median statistic %.2f; beyond +/-1.96: %s",
                    stats::median(as.vector(iris_stat)),
                    paste(sprintf("%s %.0f%%", names(outside), 100 * outside),
                          collapse = ", "))))
cat(sprintf("  %-24s %s\n", basename(tails_png),
            sprintf("DAX and CAC returns, lower tail: %s", band_share(lower_cp))))
cat(sprintf("  %-24s %s\n", "",
            sprintf("upper tail: %s", band_share(upper_cp))))
cat(sprintf("  %-24s %s\n", basename(kplot_png),
            sprintf("DAX and CAC returns: mean H %.3f, 0.25 under independence",
                    mean(dax_cac_kp$H))))
strongest <- function(pairs) {
  # print() lists the pairs strongest first; the first row is the top one.
  top <- pairs$summary[order(-pairs$summary$strength)[1L], ]
  sprintf("%s and %s (strength %.2f, %s)", top$x, top$y, top$strength,
          top$direction)
}
cat(sprintf("  %-24s %s\n", basename(swiss_png),
            paste("swiss, 15 pairs; strongest:", strongest(swiss_pairs))))
cat(sprintf("  %-24s %s\n", basename(mtcars_png),
            paste("mtcars, 55 pairs; strongest:", strongest(mtcars_pairs))))
