#' Permutation test of independence from the chi-plot
#'
#' Tests whether two variables are independent with a statistic of their
#' chi-plot ([chiplot()]), calibrated by permuting `y` against `x`.
#'
#' Two statistics, computed over the kept points of the chi-plot of the n
#' complete pairs:
#' \describe{
#'   \item{`"meansq"`}{\eqn{T = n \cdot \mathrm{mean}(\chi^2)}{T = n mean(chi^2)},
#'     about 1 for independent variables and large under dependence of
#'     either sign, anywhere in the data.}
#'   \item{`"outside"`}{the share of kept points outside the Fisher and
#'     Switzer control band \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)} of
#'     `level` (0.90, 0.95 or 0.99): the test of "too many points outside
#'     the band" that one does by eye.}
#' }
#' A chi-plot without kept points counts as showing no dependence (T = 0).
#'
#' The null distribution comes from `B` random permutations of `y` against
#' `x`, each chi-plot computed by the same routine as [chiplot()], and the
#' p-value is \eqn{(1 + \#\{T_b \ge T\}) / (B + 1)}{(1 + #{T_b >= T}) / (B +
#' 1)} (Phipson and Smyth, 2010): exact, in the sense that it is at most
#' alpha with probability at most alpha under independence, for any `B`,
#' also for tied data, whose ties every permutation keeps. The smallest
#' possible p-value is 1 / (B + 1).
#'
#' @section Parallel replicates and progress:
#' The replicates run through `future.apply` with one random-number stream
#' per replicate (a L'Ecuyer-CMRG substream), taken from the session's seed,
#' in one chunk per worker. So `set.seed()` gives the same p-value under any
#' `future::plan()`:
#' sequential (the default), two processes on one machine with
#' \preformatted{future::plan(future::multisession, workers = 2)}
#' or a cluster backend such as `future.batchtools`. Progress is reported
#' through `progressr`: wrap the call in `progressr::with_progress()` to see
#' it.
#'
#' @section Level and power:
#' Measured by `make validate` (`tools/validate-inference.R`): rejection
#' rates at alpha = 0.05 of independent standard normal data (1000 data
#' sets, B = 199), and power at n = 100 against correlated normal data and
#' against a non-monotone dependence, beside Kendall's and Spearman's tests
#' on the same data sets:
#'
#' | test | n | rejection rate at 0.05 | within 0.036-0.064 |
#' | --- | --- | --- | --- |
#' | chiplot_test, meansq |  50 | 0.053 | yes |
#' | chiplot_test, outside |  50 | 0.048 | yes |
#' | chimult_test |  50 | 0.057 | yes |
#' | chiplot_test, meansq | 200 | 0.044 | yes |
#' | chiplot_test, outside | 200 | 0.047 | yes |
#' | chimult_test | 200 | 0.049 | yes |
#'
#' | test | power, normal, rho = 0.3 | power, y = x^2 + 2 e |
#' | --- | --- | --- |
#' | chiplot_test, meansq | 0.799 | 0.939 |
#' | chiplot_test, outside | 0.785 | 0.886 |
#' | chimult_test | 0.835 | 0.951 |
#' | cor.test, kendall | 0.842 | 0.087 |
#' | cor.test, spearman | 0.846 | 0.074 |
#'
#' The alternatives: y = 0.3 x + sqrt(0.91) e, and y = x^2 + 2 e, with x and e
#' independent standard normal; the second has no rank correlation, so
#' Kendall's and Spearman's tests barely see it.
#'
#' @param x,y The two variables, as for [chiplot()]: two numeric vectors,
#'   or `x` a two-column matrix or data frame and `y` `NULL`.
#' @param B The number of permutations.
#' @param statistic `"meansq"` or `"outside"` (see Details).
#' @param level For `statistic = "outside"`, the level of the band: 0.90,
#'   0.95 or 0.99.
#' @param tail `"none"`, or `"upper"` or `"lower"` to test the tail
#'   chi-plot of [chiplot()]: the observations beyond both medians, where
#'   the permutations then also stay. (Independent variables stay
#'   independent within such a quadrant, which is a product of two sets.)
#' @param na.action What to do with incomplete pairs, as for [chiplot()];
#'   the default [stats::na.omit()] tests the complete pairs.
#' @return An object of class `"htest"` with the elements `statistic`,
#'   `parameter` (B), `p.value`, `method`, `data.name` and `alternative`,
#'   printed by R's own method; and `replicates`, the statistic of each
#'   permutation.
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253--265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233--239.
#'
#' Phipson, B. and Smyth, G. K. (2010). Permutation p-values should never
#' be zero: calculating exact p-values when permutations are randomly
#' drawn. *Statistical Applications in Genetics and Molecular Biology*,
#' **9**(1), article 39. \doi{10.2202/1544-6115.1585}
#' @seealso [chiplot()], [chiplot_band()], [chimult_test()] for blocks of
#'   variables; [stats::cor.test()] for rank correlation tests.
#' @export
#' @examples
#' set.seed(1)
#' chiplot_test(faithful$eruptions, faithful$waiting, B = 199)
#' chiplot_test(iris[c("Sepal.Length", "Sepal.Width")], B = 199,
#'              statistic = "outside")
chiplot_test <- function(x, y = NULL, B = 999,
                         statistic = c("meansq", "outside"), level = 0.95,
                         na.action = na.omit,
                         tail = c("none", "upper", "lower")) {
  call <- sys.call()
  statistic <- match.arg(statistic)
  tail <- match.arg(tail)
  B <- replicate_count(B, call)
  x_label <- label_of(substitute(x))
  y_label <- label_of(substitute(y))
  pair <- chiplot_pair(x, y, x_label, y_label, na.action, call)
  pair <- tail_of_pair(pair, tail, call)
  n <- length(pair$x)
  if (n < 2L) {
    stop_for_call("'x' and 'y' must have at least two complete pairs.", call)
  }
  limit <- if (statistic == "outside") {
    fisher_switzer_band(level, n, call)$limit
  }
  if (length(limit) > 1L) {
    stop_for_call("'level' must be a single level for the test.", call)
  }
  of_chiplot <- chiplot_statistic(statistic, n, limit)
  observed <- of_chiplot(.Call(C_chivals2, pair$x, pair$y)$chi)
  replicates <- unlist(run_replicates(
    B, chiplot_permutation(pair$x, pair$y, of_chiplot),
    what = "chiplot_test permutations"))
  data_name <- if (is.null(y)) x_label else paste(x_label, "and", y_label)
  if (tail != "none") {
    data_name <- sprintf("%s, %s tail (%s)", data_name, tail,
                         tail_description(tail))
  }
  names(observed) <- if (statistic == "meansq") {
    "n mean(chi^2)"
  } else {
    sprintf("share outside %s%% band", format(100 * level))
  }
  structure(list(
    statistic = observed,
    parameter = c(B = B),
    p.value = permutation_p_value(observed, replicates),
    method = sprintf("Chi-plot permutation test of independence (%s, %d complete pairs)",
                     if (statistic == "meansq") "mean squared chi" else
                       "points outside the Fisher-Switzer band", n),
    data.name = data_name,
    alternative = "the variables are dependent",
    replicates = replicates),
    class = "htest")
}

# The test statistic from the chi of the kept points.
chiplot_statistic <- function(statistic, n, limit) {
  force(n)
  force(limit)
  if (statistic == "meansq") {
    function(chi) if (length(chi)) n * mean(chi * chi) else 0
  } else {
    function(chi) if (length(chi)) mean(abs(chi) > limit) else 0
  }
}

# One permutation: `y` shuffled against `x`. Built here so that the
# function shipped to parallel workers carries only what it needs.
chiplot_permutation <- function(x, y, of_chiplot) {
  # Forced here, so that the function carries values, not promises that
  # point back into the caller.
  force(x)
  force(y)
  force(of_chiplot)
  function(i) of_chiplot(.Call(C_chivals2, x, null_draw(y, "permute"))$chi)
}

# One draw of `y` under the null hypothesis: "permute" shuffles it, which
# makes every order equally likely and so suits independent observations;
# "shift" turns it round by a random lag of 1 to n - 1 places (a circular
# shift), which keeps the serial dependence within `y` while breaking any
# link with `x`.
null_draw <- function(y, null) {
  n <- length(y)
  if (null == "permute") return(y[sample.int(n)])
  lag <- sample.int(n - 1L, 1L)
  y[(seq_len(n) + lag - 1L) %% n + 1L]
}
