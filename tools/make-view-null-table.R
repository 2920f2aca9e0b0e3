# The null means m0(n) of mean(chi^2) of the strength's distance and
# neighbour views (R/strength.R), by simulation, as for the chi view in
# tools/make-chi-meansq-table.R. Every view is computed from the ranks, so
# under independence without ties each replicate is the views of 1, ..., n
# against a random permutation. Prints n * m0 with its standard error per
# view and the fit n * m0 = a + b / n + c / n^2 from n = 8 on that
# R/strength.R uses.
# Run from the top of the checkout after `make install`:
#   Rscript tools/make-view-null-table.R
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))

sizes <- c(4:20, 25, 30, 40, 50, 70, 100, 150, 200, 300, 500, 1000, 2000)
replicates <- function(n) if (n <= 100) 20000L else if (n <= 500) 5000L else 1000L

set.seed(20261216)
rows <- lapply(sizes, function(n) {
  draws <- vapply(seq_len(replicates(n)), function(b) {
    m <- brenzel:::view_mean_squares(seq_len(n), sample.int(n))
    n * c(m[["distance"]], mean(m[c("neighbour_xy", "neighbour_yx")]))
  }, c(0, 0))
  stats <- function(v) { v <- v[is.finite(v)]; c(mean(v), sd(v) / sqrt(length(v))) }
  d <- stats(draws[1, ])
  k <- stats(draws[2, ])
  c(n = n, distance = d[1], distance_se = d[2], neighbour = k[1],
    neighbour_se = k[2])
})
table <- as.data.frame(do.call(rbind, rows))
for (view in c("distance", "neighbour")) {
  large <- table[table$n >= 8, ]
  fit <- lm(large[[view]] ~ I(1 / large$n) + I(1 / large$n^2),
            weights = 1 / large[[paste0(view, "_se")]]^2)
  fitted <- coef(fit)[[1L]] + coef(fit)[[2L]] / table$n + coef(fit)[[3L]] / table$n^2
  z <- (table[[view]] - fitted) / table[[paste0(view, "_se")]]
  cat(sprintf("%s: n * m0(n) = %.4f + %.3f / n + %.3f / n^2 from n = 8 on; largest |z| %.2f\n",
              view, coef(fit)[[1L]], coef(fit)[[2L]], coef(fit)[[3L]],
              max(abs(z[table$n >= 8]))))
}
print(table, digits = 5)
