# The null mean of mean(chi^2) over the kept points of a chi-plot of n
# independent observations without ties, by simulation, for the strength of
# chipairs(). For data without ties the chi-plot depends on the ranks alone,
# so under independence this mean depends on n only; each replicate is the
# chi-plot of 1, ..., n against a random permutation. Prints the table as R
# n * m0 with its standard error, and the fit of n * m0 = 1 + a / n + b / n^2
# from n = 8 on that R/chipairs.R uses (sqrt(n) chi tends to a standard
# normal, so n * m0 tends to 1).
# Run from the top of the checkout after `make install`:
#   Rscript tools/make-chi-meansq-table.R
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
chi_of <- function(x, y) .Call(brenzel:::C_chivals2, x, y)$chi

sizes <- c(4:30, 35, 40, 50, 60, 70, 85, 100, 125, 150, 200, 250, 300, 400,
           500, 700, 1000, 1500, 2000, 3000, 5000, 10000)
# Replicates: many at small n, where one chi-plot is cheap and n * mean(chi^2)
# varies most.
replicates <- function(n) if (n <= 300) 40000L else if (n <= 2000) 10000L else 2000L

set.seed(20261215)
rows <- lapply(sizes, function(n) {
  draws <- vapply(seq_len(replicates(n)), function(b) {
    chi <- chi_of(seq_len(n), sample.int(n))
    if (length(chi)) n * mean(chi * chi) else NA_real_
  }, 0)
  draws <- draws[is.finite(draws)]
  c(n = n, nm0 = mean(draws), se = sd(draws) / sqrt(length(draws)),
    B = length(draws))
})
table <- as.data.frame(do.call(rbind, rows))
large <- table[table$n >= 8, ]
fit <- lm(I(nm0 - 1) ~ 0 + I(1 / n) + I(1 / n^2), data = large,
          weights = 1 / large$se^2)
table$fit <- 1 + coef(fit)[[1L]] / table$n + coef(fit)[[2L]] / table$n^2
table$z <- (table$nm0 - table$fit) / table$se
print(table, digits = 5)
cat(sprintf("\nn * m0(n) = 1 + %.3f / n + %.3f / n^2 from n = 8 on; largest |z| %.2f\n",
            coef(fit)[[1L]], coef(fit)[[2L]], max(abs(table$z[table$n >= 8]))))
