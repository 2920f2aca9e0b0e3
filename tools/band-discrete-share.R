# The share of the points of independent discrete pairs outside the
# simulated 95% band that summary() of a chi-plot compares with 5%: binary
# pairs, three and five equally likely values, and a Poisson(2) count, at
# n = 32, 100 and 500 (10,000 pairs each, shares pooled over kept points).
#   Rscript tools/band-discrete-share.R
.libPaths(c(file.path(getwd(), "lib"), .libPaths()))
suppressPackageStartupMessages(library(brenzel))
set.seed(20261221)
draws <- list(binary = function(n) rbinom(n, 1, 0.5),
              "three values" = function(n) sample.int(3, n, TRUE),
              "five values" = function(n) sample.int(5, n, TRUE),
              "Poisson(2)" = function(n) rpois(n, 2),
              continuous = function(n) rnorm(n))
rows <- expand.grid(n = c(32L, 100L, 500L), data = names(draws),
                    stringsAsFactors = FALSE)
rows$share <- mapply(function(n, data) {
  limit <- brenzel:::band_limits("simulated", 0.95, n, NULL)$limit
  counts <- vapply(seq_len(10000L), function(b) {
    chi <- .Call(brenzel:::C_chivals2, draws[[data]](n), draws[[data]](n))$chi
    c(sum(abs(chi) > limit), length(chi))
  }, c(0, 0))
  100 * sum(counts[1L, ]) / sum(counts[2L, ])
}, rows$n, rows$data)
print(reshape(rows, idvar = "data", timevar = "n", direction = "wide"), digits = 3)
