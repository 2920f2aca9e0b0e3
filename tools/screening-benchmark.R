# How often chipairs() ranks the dependent pairs of a data set first.
# Twelve variables, n = 200: four planted pairs of different shapes, all
# other variables independent noise, 50 data sets. Counts how often the four
# planted pairs take the first four of the 66 places, for the orders of
# chipairs() (by strength; with test = TRUE by p-value, then strength), for
# its parts and for the order of the old screen (|mean chi|), against
# Hoeffding's D (Hoeffding, 1948) from Hmisc::hoeffd(), the comparator,
# used here only. Run by `make screening` (about 10 minutes on two cores).
#
# Arguments: --quick (10 data sets, no test); --no-test; --n=N (another n).
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
if (!requireNamespace("Hmisc", quietly = TRUE)) {
  stop("Hmisc is needed for the comparison: apt-get install r-cran-hmisc")
}
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
with_test <- !quick && !"--no-test" %in% arguments
n_argument <- grep("^--n=", arguments, value = TRUE)
n <- if (length(n_argument)) as.integer(sub("^--n=", "", n_argument)) else 200L
data_sets <- if (quick) 10L else 50L
B <- 199L
workers <- 2L

# The four shapes: a line, a parabola, a ring and a spread that grows.
planted_data <- function(n) {
  x1 <- rnorm(n)
  y1 <- 0.4 * x1 + sqrt(1 - 0.4^2) * rnorm(n)
  x2 <- rnorm(n)
  y2 <- x2^2 + 0.3 * rnorm(n)
  angle <- runif(n, 0, 2 * pi)
  radius <- 1 + 0.1 * rnorm(n)
  x3 <- radius * cos(angle)
  y3 <- radius * sin(angle)
  x4 <- rnorm(n)
  y4 <- x4 * rnorm(n)
  noise <- matrix(rnorm(4 * n), n)
  d <- data.frame(x1, y1, x2, y2, x3, y3, x4, y4, noise)
  names(d) <- c("line_x", "line_y", "parabola_x", "parabola_y", "ring_x",
                "ring_y", "spread_x", "spread_y", paste0("noise", 1:4))
  d
}
planted <- c(linear = "line_x ~ line_y", quadratic = "parabola_x ~ parabola_y",
             ring = "ring_x ~ ring_y", spread = "spread_x ~ spread_y")

strength_of <- brenzel:::strength_of_meansq

# The scores of every pair (larger = more dependent), one column per order.
pair_scores <- function(d) {
  cp <- chipairs(d)
  s <- cp$summary
  key <- paste(s$x, s$y, sep = " ~ ")
  chi_meansq <- vapply(cp$chiplots, function(c) mean(c$chi^2), 0)
  distance_meansq <- vapply(seq_len(nrow(s)), function(p) {
    a <- brenzel:::distance_from_median(d[[s$x[p]]])
    b <- brenzel:::distance_from_median(d[[s$y[p]]])
    mean(chiplot(a, b)$chi^2)
  }, 0)
  D <- Hmisc::hoeffd(as.matrix(d))$D
  scores <- data.frame(
    row.names = key,
    mean_chi = abs(s$mean_chi),
    chiplot_strength = strength_of(chi_meansq, s$n),
    distance_strength = strength_of(distance_meansq, s$n),
    chipairs = s$strength,
    hoeffding = D[cbind(s$x, s$y)])
  list(scores = scores, summary = s, key = key)
}

# TRUE when the planted pairs are the first four of `ranking` (pair names,
# first first), and the place of each planted pair.
places <- function(ranking) match(planted, ranking)

orders <- c(mean_chi = "abs(mean chi) (the old order)",
            chiplot_strength = "strength of the chi-plot alone",
            distance_strength = "strength of the distances from the median alone",
            chipairs = "chipairs(): strength",
            chipairs_test = sprintf("chipairs(test = TRUE, B = %d): p-value, then strength", B),
            hoeffding = "Hoeffding's D (Hmisc::hoeffd)")

if (with_test) {
  future::plan(future::multisession, workers = workers)
}
started <- proc.time()[["elapsed"]]
found <- list()
for (seed in seq_len(data_sets)) {
  set.seed(seed)
  d <- planted_data(n)
  result <- pair_scores(d)
  for (name in names(result$scores)) {
    ranking <- rownames(result$scores)[order(-result$scores[[name]])]
    found[[name]] <- rbind(found[[name]], places(ranking))
  }
  if (with_test) {
    set.seed(seed)
    s <- chipairs(d, test = TRUE, B = B)$summary
    ranking <- paste(s$x, s$y, sep = " ~ ")[brenzel:::pairs_order(s)]
    found[["chipairs_test"]] <- rbind(found[["chipairs_test"]], places(ranking))
  }
}
elapsed <- proc.time()[["elapsed"]] - started
future::plan(future::sequential)

cat(sprintf(paste("Planted pairs in the first 4 of 66: %d data sets, n = %d,",
                  "12 variables\n\n"), data_sets, n))
cat("| order | all four in the first 4 | linear | quadratic | ring | spread | median place of the worst |\n")
cat("| --- | --- | --- | --- | --- | --- | --- |\n")
for (name in intersect(names(orders), names(found))) {
  at <- found[[name]]
  share <- function(v) sprintf("%.0f%%", 100 * mean(v))
  cat(sprintf("| %s | %s | %s | %s | %s | %s | %g |\n", orders[[name]],
              share(apply(at <= 4, 1, all)), share(at[, 1] <= 4),
              share(at[, 2] <= 4), share(at[, 3] <= 4), share(at[, 4] <= 4),
              stats::median(apply(at, 1, max))))
}
cat(sprintf("\nlinear: correlation 0.4; quadratic: y = x^2 + 0.3 e; ring: angle uniform, radius 1 + 0.1 e;\nspread: y = x e; e standard normal. Columns per shape: share of data sets where that pair is in the first 4.\n%.0f s in all%s.\n",
            elapsed, if (with_test) sprintf(", the tests on %d workers", workers) else ""))
