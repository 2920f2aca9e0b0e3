#' brenzel: per-observation chi-plot and multivariate dependence statistics
#'
#' brenzel computes, for every observation of numeric data, statistics that
#' show how variables depend on each other, exactly and fast enough for tens
#' of thousands of observations. The counting runs in C++.
#'
#' @section The chi-plot of two variables:
#' [chiplot()] gives the chi-plot values of Fisher and Switzer (1985). For
#' observation i of n, let \eqn{F_i}, \eqn{G_i} and \eqn{H_i} be the shares
#' of the other n - 1 observations that lie at or below it in x, in y, and
#' in both. Then
#' \deqn{\chi_i = (H_i - F_i G_i) / \sqrt{F_i (1 - F_i) G_i (1 - G_i)},}{chi_i = (H_i - F_i G_i) / sqrt(F_i (1 - F_i) G_i (1 - G_i)),}
#' the correlation of the two indicators "at or below observation i", and
#' \deqn{\lambda_i = 4 s_i \max(\tilde F_i^2, \tilde G_i^2)}{lambda_i = 4 s_i max(F~_i^2, G~_i^2)}
#' with \eqn{\tilde F_i = F_i - 1/2}{F~_i = F_i - 1/2},
#' \eqn{\tilde G_i = G_i - 1/2}{G~_i = G_i - 1/2}, and \eqn{s_i = -1}
#' when \eqn{\tilde F_i \tilde G_i < 0}{F~_i G~_i < 0}, \eqn{s_i = 1}
#' otherwise: lambda says how far out observation i lies, and is negative
#' when it is above the median in one variable and below it in the other. Only observations with
#' \eqn{|\lambda_i| < 4 (1/(n - 1) - 1/2)^2} are kept. For independent
#' variables chi scatters around 0 within \eqn{\pm c_p / \sqrt{n}}{+/- c_p /
#' sqrt(n)}, the control band that [plot.chiplot()] draws (Fisher and
#' Switzer, 2001); a curve of points above or below it shows positive or
#' negative dependence, and where along lambda it lies says in which part
#' of the data.
#'
#' \if{html}{\figure{faithful-chiplot.png}{options: width="100%" alt="Old Faithful: the data and their chi-plot"}}
#'
#' @section Companion diagnostics:
#' `chiplot(x, y, tail = "lower")` and `tail = "upper"` give the tail
#' chi-plots of Abberger (2005), the chi-plot of the observations below (or
#' above) both medians, for dependence in joint losses or gains. [kplot()]
#' gives the Kendall plot of Genest and Boies (2003), the ordered shares of
#' observations below each one in both variables against their expectation
#' under independence. [chipairs()] draws the chi-plots of every pair of
#' columns of a data set, as a matrix or, for many variables, a heat map.
#'
#' @section The multivariate statistic:
#' [chimult()] extends the idea to several variables cut into blocks of
#' consecutive columns. For every observation it compares the share of
#' observations that dominate it in all blocks at once with the product of
#' the shares that dominate it block by block, standardised so that it
#' behaves like a standard normal value where the blocks are independent.
#' The direction of domination in each column follows the sign of the
#' observation's own value, so centred data are the natural input. The
#' formula is on the help page of [chimult()]; [plot.chimult()] draws the
#' statistic against the row number or in a normal Q-Q plot.
#'
#' @section Inference:
#' [chiplot_test()] and [chimult_test()] are permutation tests of
#' independence, with exact p-values for any number of permutations;
#' `plot()` of a [chimult_test()] draws the Q-Q plot inside its permutation
#' envelope. [chiplot_band()] simulates control bands, pointwise or
#' simultaneous, and `band = "simulated"` in [plot.chiplot()] reads
#' simulated constants from a table. Replicates run under any `future::plan()`,
#' spread over the workers where that pays
#' (`future::plan(future::multisession, workers = 2)` for two cores), with
#' the same results for the same seed (see [brenzel-parallel]).
#'
#' @section Missing values:
#' By default [chiplot()] drops incomplete pairs (`na.action = na.omit`)
#' and [chimult()] computes on the complete rows and gives the others `NA`
#' (`na.action = na.exclude`). With `na.action = na.pass` a missing value
#' (`NA` or `NaN`) takes part as follows.
#' \itemize{
#'   \item [chiplot()]: an observation with a missing value in x or y is
#'     never kept, and no other observation counts it as lying at or below
#'     itself in the variable where it is missing; it still counts in the
#'     other variable, and n includes it.
#'   \item [chimult()]: a comparison with a missing value fails. A missing
#'     value in row i lets no observation dominate i in that column, and a
#'     missing value in row j keeps j from dominating any observation in
#'     that column. Every row still gets a value, but independent columns
#'     with missing values look dependent.
#' }
#'
#' @references
#' Abberger, K. (2005). A simple graphical method to explore
#' tail-dependence in stock-return pairs. *Applied Financial Economics*,
#' **15**(1), 43\enc{–}{--}51. \doi{10.1080/0960310042000280429}
#'
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239.
#'
#' Genest, C. and Boies, J.-C. (2003). Detecting dependence with Kendall
#' plots. *The American Statistician*, **57**(4), 275\enc{–}{--}284.
#' \doi{10.1198/0003130032431}
#'
#' @seealso `demo("brenzel", package = "brenzel")` draws both statistics on
#'   R's own data sets.
#' @importFrom stats na.exclude na.omit
#' @useDynLib brenzel, .registration = TRUE
"_PACKAGE"
