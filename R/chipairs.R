#' Chi-plots of every pair of variables
#'
#' Screens the variables of a data set for dependence: computes the
#' chi-plot ([chiplot()]) of every pair of numeric columns and summarises
#' each by its strength of dependence, the share of its points outside the
#' control band and its mean chi, optionally with a permutation test per
#' pair.
#'
#' Each pair uses the rows where both of its variables are present (with
#' the default `na.action = na.omit`), so pairs can differ in n, as with
#' `cor(use = "pairwise.complete.obs")`. Chi and lambda are symmetric in
#' the two variables, so one chi-plot serves both orders.
#'
#' @section Strength:
#' A chi-plot shows dependence as points away from chi = 0, on either side:
#' a monotone relation puts them all on one side, a relation that rises and
#' falls puts them on both (Fisher and Switzer, 1985, 2001). The mean chi
#' sees only the first; the mean of \eqn{\chi^2}{chi^2}, whose n-fold is the
#' statistic `"meansq"` of [chiplot_test()], sees both. The strength of a
#' pair is built from it:
#' \deqn{s = \sqrt{\max\left(0, \frac{m - m_0(n)}{1 - m_0(n)}\right)}}{s =
#' sqrt(max(0, (m - m0(n)) / (1 - m0(n))))}
#' where m is the mean \eqn{\chi^2}{chi^2} over the kept points and
#' \eqn{m_0(n)}{m0(n)} its mean for n independent observations without
#' ties, where the chi-plot depends on the ranks alone and so its null
#' distribution on n alone: \eqn{n m_0(n) = 1 + 1.928/n + 4.080/n^2}{n m0(n)
#' = 1 + 1.928/n + 4.080/n^2} from n = 8 on, fitted to simulations at 44 n
#' from 8 to 10,000 within their standard errors, and the simulated values
#' below 8 (simulated, 40,000 replicates per n; it tends to 1 / n since
#' \eqn{\sqrt{n}\chi}{sqrt(n) chi} tends to a standard normal). Ties (in
#' discrete data) change the null mean a little. Removing the null mean puts pairs of different
#' n on one scale: an independent pair scores about 0 whatever its n, a
#' pair whose chi is 1 or -1 at every point scores 1. s is a bias-corrected
#' root mean square of chi, the chi-plot's counterpart of a correlation's
#' size.
#'
#' Dependence in scale (the spread of y growing with |x|) or on a ring
#' moves chi little, since the quadrant counts behind chi stay balanced on
#' both sides of each point; so does dependence that oscillates (a sine of
#' several periods) or jumps (a step, a sawtooth). The strength therefore
#' reads four chi-plots, its views, all computed from the ranks:
#' \enumerate{
#'   \item the chi-plot of x and y itself;
#'   \item the chi-plot of the distances of the ranks from the middle rank,
#'     \eqn{|r_x - (n + 1)/2|}{|r_x - (n + 1)/2|} against the same of y, in
#'     which scale and ring shapes become monotone;
#'   \item the chi-plot of the responses of neighbours: the n - 1 pairs
#'     (rank of y at the k-th smallest x, rank of y at the (k + 1)-th).
#'     When y is a function of x of any frequency, neighbours in x have
#'     alike responses, so these pairs lie near the diagonal; for
#'     independent variables they are consecutive values of a random
#'     permutation. This is the idea behind Chatterjee's xi (Chatterjee,
#'     2021; Azadkia and Chatterjee, 2021), read through a chi-plot;
#'   \item the same with x and y swapped.
#' }
#' Each view's mean \eqn{\chi^2}{chi^2} is put on the scale of s with its
#' own null mean, simulated as the chi-plot's was
#' (by simulation: \eqn{n m_0(n) = 1.0032 + 1.913/n +
#' 4.367/n^2}{n m0(n) = 1.0032 + 1.913/n + 4.367/n^2} for the distances,
#' \eqn{1.0015 + 2.408/n + 15.290/n^2}{1.0015 + 2.408/n + 15.290/n^2} for
#' the neighbours, from n = 8 on). The strength is the largest of the four.
#' It is `NA` only when no view keeps a point (fewer than five complete
#' pairs, or a constant variable); small data with many ties can keep no
#' point in a view, and such a view is left out.
#'
#' What the strength sees and misses, from the power
#' benchmark of the source repository (the table is in [chiplot_test()]): at n = 100
#' and 500 data sets per shape, the test of the strength has the highest
#' mean power over ten shapes (0.77; next the block test of [chimult_test()]
#' 0.58, the mean squared chi 0.57, dCor 0.51, Hoeffding's D 0.50, xi 0.40,
#' MIC 0.39, Pearson 0.39). It is first on a noisy circle, an X and
#' y = x e, which none of the others sees well, and within 0.05 of the first
#' on a sine of two periods. It gives up 0.08 to 0.11 to the best test on
#' linear (Pearson), parabolic (the mean squared chi), cubic and
#' \eqn{x^{1/4}}{x^(1/4)} (the block test) and step (dCor) shapes, and 0.22
#' to Chatterjee's xi on a noisy sine of eight periods: the price of looking
#' at four views at once. It measures dependence between two variables
#' only; for several at once see [chimult()].
#'
#' The strength carries the sign of the mean chi when the dependence has
#' one: when |mean chi| is at least half the strength. A monotone relation
#' makes the two about equal (chi mostly on one side); shapes without a
#' sign (a parabola, a ring, a spread that grows) give a mean chi near 0.
#' The column `direction` says `"positive"`, `"negative"` or `"none"`.
#'
#' @section Tests of many pairs:
#' With `test = TRUE` every pair gets a p-value from the statistic of
#' `chiplot_test(statistic = "strength")`, adjusted for the number of tested
#' pairs by Holm's method (`p_holm`; Holm, 1979), which controls the chance
#' of any false finding under any dependence between the pairs, and by
#' Benjamini and Hochberg's (`p_bh`; Benjamini and Hochberg, 1995), which
#' controls the expected share of false findings among the findings (under
#' positive dependence of the p-values; `stats::p.adjust(method = "BY")`
#' is the choice for arbitrary dependence). A p-value from draws can never
#' be below 1 / (draws + 1), so the smallest adjusted p-value of m pairs is
#' about m / (draws + 1): with m = 55 pairs and 999 draws, 0.055, and no
#' pair could pass at 0.05.
#'
#' The draws are therefore made where they are cheap. All four views are
#' computed from the ranks, and for a pair without ties whose variables are
#' independent, the ranks of y in the order of x are a uniformly random
#' permutation: the statistic has one null distribution for each n,
#' whatever the margins. It is simulated once per n, from 1, ..., n against
#' random permutations, with enough draws for the adjustment
#' (\eqn{\max(B, 100 m - 1)}{max(B, 100 m - 1)}, so that an adjusted p-value
#' can reach 0.01), and shared by every untied pair of that n. Each pair's
#' statistic is exchangeable with the draws under independence, so its
#' p-value \eqn{(1 + \#\{T_b \ge T\}) / (D + 1)}{(1 + #{T_b >= T}) / (D + 1)}
#' is exact as a permutation p-value is (Phipson and Smyth, 2010). The
#' draws come from a random stream fixed by n, are kept for the session,
#' and leave the session's random numbers untouched.
#'
#' With ties the null distribution depends on the pattern of ties, so a
#' tied pair keeps permutations of its own: `B` of them when `B` is given,
#' and with the default enough for an adjusted p-value to reach 0.025
#' (\eqn{\max(999, 40 m - 1)}{max(999, 40 m - 1)}). When the draws of some
#' pairs cannot reach 0.05 after adjustment, a warning (class
#' `brenzel_warning_adjustment`) says so and names the `B` that would.
#' Circular shifts (`null = "shift"`) give p-values of at least 1 / n, so
#' with many pairs only long series can pass an adjustment; the warning
#' says that too. `print()` says which null served which pairs, and the
#' element `tests` holds it per pair.
#'
#' Permutations suit exchangeable rows, not series that each depend on
#' their own past. With the default null, `chipairs(test = TRUE)` warns
#' (class `brenzel_warning_serial`) and names `null = "shift"` when `data`
#' is a time series (`ts`, `zoo` or `xts`), or when two of its columns or
#' more look serial: the lag-1 autocorrelation of their ranks passes
#' \eqn{z_d / \sqrt{n}}{z_d / sqrt(n)}, where \eqn{z_d}{z_d} grows with the
#' number of columns d (2.58 for 2 columns, 3.21 for 11, 3.49 for 30) so
#' that independent columns seldom set it off, whatever d. By simulation
#' (20,000 data sets of independent normal columns per cell, n = 20, 50
#' and 150, d = 2, 5, 11, 15 and 30; a script of the
#' source repository) the warning came in at most 1 data set in 10,000,
#' and for d AR(0.9) series in 41% to 91% of the data sets at n = 20
#' (500 per cell) and in 99.8% or more from n = 50. Columns of 10 values or
#' fewer are left out: a data frame sorted by a group (mtcars by maker,
#' iris by species) makes such a column look serial although its rows are
#' exchangeable.
#'
#' On `mtcars` (55 pairs, all with ties: 2,199 permutations each with the
#' default `B`), `set.seed(1); chipairs(mtcars, test = TRUE)` flags 38 pairs
#' after Holm's adjustment and 49 after Benjamini and Hochberg's, where
#' Spearman's test flags 40 and 44 and Hoeffding's 22 after Holm's; it
#' takes about 27 seconds of one core (AMD EPYC).
#'
#' Measured by simulation on 6 independent standard normal columns at
#' n = 50 (15 pairs, 1,499 shared draws, 500 data sets; processor AMD EPYC):
#' each pair's p-value fell at or below 0.05 in 4.9% of the pairs (SE about
#' 0.2%, ignoring the dependence between the pairs of a data set), and
#' Holm's and Benjamini and Hochberg's adjustments flagged some pair in
#' 5.6% of the data sets (SE 1.0%), as a family-wise rate of 0.05 allows.
#'
#' @section Screening for planted pairs:
#' The power benchmark of the source repository plants five pairs among 15 variables at n = 150 (x
#' uniform; a sine of eight periods plus noise of sd 0.6; a sawtooth, the
#' fractional part of 4x, plus noise 0.25; a step at 1/2 plus noise 0.9; an
#' X, +/- x on (-1, 1) plus noise 0.35; a line plus noise 0.75; five
#' columns of pure noise) and counts how often each planted pair is among
#' the five first of the 105 by each measure (250 data sets, standard
#' errors in brackets):
#'
#' | measure | sine | sawtooth | step | X | linear | all five |
#' | --- | --- | --- | --- | --- | --- | --- |
#' | strength | 1.000 (0.000) | 1.000 (0.000) | 0.988 (0.007) | 1.000 (0.000) | 0.856 (0.022) | 0.844 (0.023) |
#' | strength, `test = TRUE` order (p-value, then strength) | 1.000 (0.000) | 1.000 (0.000) | 0.992 (0.006) | 1.000 (0.000) | 0.924 (0.017) | 0.916 (0.018) |
#' | Spearman | 0.080 (0.017) | 0.512 (0.032) | 1.000 (0.000) | 0.072 (0.016) | 0.992 (0.006) | 0.004 (0.004) |
#' | Pearson | 0.068 (0.016) | 0.536 (0.032) | 1.000 (0.000) | 0.064 (0.015) | 0.996 (0.004) | 0.000 (0.000) |
#' | dCor | 0.056 (0.015) | 0.500 (0.032) | 0.996 (0.004) | 0.296 (0.029) | 0.992 (0.006) | 0.004 (0.004) |
#' | Hoeffding | 0.072 (0.016) | 0.676 (0.030) | 0.996 (0.004) | 0.224 (0.026) | 0.984 (0.008) | 0.004 (0.004) |
#' | MIC | 0.996 (0.004) | 1.000 (0.000) | 0.968 (0.011) | 0.064 (0.015) | 0.408 (0.031) | 0.008 (0.006) |
#' | xi (larger of both directions) | 1.000 (0.000) | 1.000 (0.000) | 0.752 (0.027) | 0.216 (0.026) | 0.244 (0.027) | 0.016 (0.008) |
#'
#' The strength puts the sine, the sawtooth and the X among the first five
#' every time, and the step in 99%, as often as the best other measure or
#' within its standard error. The weak line (correlation 0.36) it places
#' there in 86% of the data sets, and the order of `test = TRUE` in 92%,
#' against 99% to 100% for Spearman, Pearson and dCor: the strength is the
#' largest of four views, and a noise pair that leads one view by chance
#' can pass a weak line that only the chi-plot sees. It alone finds all
#' five together in most data sets (84% and 92%, against at most 2% for
#' every other measure).
#'
#' @section Screening figures:
#' A screening benchmark (in the source repository) plants four dependent
#' pairs among 12 variables at n = 200 (linear with correlation 0.4;
#' quadratic, y = x^2 + noise; a ring, angle uniform and radius 1 + small
#' noise; and a spread that grows, y = x e), all other variables
#' independent noise, and counts in 50 data sets how often the four planted
#' pairs take the first four places of the 66 (y = x^2 + 0.3 e; radius
#' 1 + 0.1 e; e standard normal):
#'
#' | order | all four first | linear | quadratic | ring | spread |
#' | --- | --- | --- | --- | --- | --- |
#' | `chipairs()`: strength | 100% | 100% | 100% | 100% | 100% |
#' | `chipairs(test = TRUE, B = 199)`: p-value, then strength | 100% | 100% | 100% | 100% | 100% |
#' | strength of the chi-plot alone | 98% | 100% | 100% | 100% | 98% |
#' | strength of the distances from the median alone | 14% | 14% | 100% | 100% | 100% |
#' | abs(mean chi) | 0% | 100% | 8% | 0% | 20% |
#' | Hoeffding's D (`Hmisc::hoeffd()`) | 72% | 100% | 100% | 100% | 72% |
#'
#' Columns per shape: the share of data sets in which that pair is among the
#' first four. The mean chi, by which pairs were once ordered, misses every
#' shape but the line; Hoeffding's D (Hoeffding, 1948) misses the growing
#' spread in 28% of the data sets.
#'
#' @section Parallel work and progress:
#' The chi-plots of the pairs, and with `test = TRUE` every permutation of
#' every pair, are computed one after the other in the session or,
#' when their work repays it, spread evenly over the workers of a
#' [future::plan()] such as `future::plan(future::multisession, workers = 2)`
#' (see [brenzel-parallel]). Progress is reported through \pkg{progressr} (wrap the
#' call in [progressr::with_progress()]).
#'
#' @section Plots:
#' `plot()` draws the chi-plots of every pair in a matrix, beside the
#' scatter plots, for up to eight variables, and a heat map of the strength
#' of every pair from nine on (see [plot.chipairs()]).
#' \if{html}{Those of the swiss data (six variables) and of mtcars (eleven):}
#'
#' \if{html}{\figure{swiss-chipairs.png}{options: width="80\%" alt="Chi-plot matrix of the swiss data"}}
#'
#' \if{html}{\figure{mtcars-chipairs.png}{options: width="80\%" alt="Heat map of the strength of the mtcars pairs"}}
#'
#' @param data A numeric matrix or a data frame with two or more columns,
#'   all numeric, integer or logical.
#' @param level The level of the control band that the share outside
#'   refers to, one of those the band offers. Missing with a band object of
#'   one level: that level.
#' @param band The control band, as for [plot.chiplot()]: `"simulated"`
#'   (the default: the pointwise band from a table of simulated constants,
#'   for any n), `"fisher-switzer"` (Fisher and Switzer's constants
#'   \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)}), or a band from
#'   [chiplot_band()]. A band object serves the pairs with the n it was
#'   simulated for; pairs with another n (after `na.action`) get no band
#'   (`limit` and `outside` are `NA`) and a warning.
#' @param test If `TRUE`, a test of independence for every pair, whose
#'   statistic is that of `chiplot_test(statistic = "strength")`, with
#'   Holm's and Benjamini and Hochberg's adjustments for the number of
#'   pairs (see Tests of many pairs). Every permutation of every tied pair
#'   draws from a random stream of its own, so `set.seed()` gives the same
#'   p-values under any [future::plan()].
#' @param B The number of permutations (or shifts) of each tied pair, from
#'   1 to 1,000,000, and the least number of draws of the null shared by
#'   the untied pairs; see Tests of many pairs for the numbers used when it
#'   is left at its default.
#' @param null How a test draws y under independence, as for
#'   [chiplot_test()]: `"permute"` shuffles it; `"shift"` turns it round by
#'   a random lag, keeping serial dependence (for series).
#' @param na.action What to do with rows where one of the two variables of
#'   a pair is missing: [stats::na.omit()] (the default) drops them for that
#'   pair; see [kplot()] for the other choices.
#' @return An object of class `"chipairs"`, a list with
#'   \describe{
#'     \item{chiplots}{the chi-plots, named `"x ~ y"`, in the order of the
#'       summary;}
#'     \item{summary}{a data frame with one row per pair (x before y in the
#'       column order): `x`, `y`, `n` (rows used), `kept` (points kept),
#'       `limit` (the band's half-width), `outside` (share of the kept points
#'       outside the band), `expected` (the share outside expected under
#'       independence), `mean_chi`, `strength` (in \[0, 1\], see Strength),
#'       `direction`, and with `test = TRUE` `p_value`, `p_holm` and
#'       `p_bh`;}
#'     \item{data}{the columns as a data frame, for the scatter plots;}
#'     \item{level, band, B, null}{the settings used;}
#'     \item{tests}{with `test = TRUE`, a list with one element per pair of
#'       the summary: `null`, the null draw behind its p-value
#'       (`"shared"`, `"permutation"` or `"shift"`), `draws`, their number,
#'       and `statistic`, the test statistic.}
#'   }
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239. \doi{10.1198/000313001317098248}
#'
#' Hoeffding, W. (1948). A non-parametric test of independence. *The
#' Annals of Mathematical Statistics*, **19**, 546\enc{–}{--}557.
#' \doi{10.1214/aoms/1177730150}
#'
#' Holm, S. (1979). A simple sequentially rejective multiple test
#' procedure. *Scandinavian Journal of Statistics*, **6**, 65\enc{–}{--}70.
#'
#' Benjamini, Y. and Hochberg, Y. (1995). Controlling the false discovery
#' rate: a practical and powerful approach to multiple testing. *Journal of
#' the Royal Statistical Society, Series B*, **57**, 289\enc{–}{--}300.
#'
#' Phipson, B. and Smyth, G. K. (2010). Permutation p-values should never
#' be zero: calculating exact p-values when permutations are randomly
#' drawn. *Statistical Applications in Genetics and Molecular Biology*,
#' **9**(1), article 39. \doi{10.2202/1544-6115.1585}
#'
#' Chatterjee, S. (2021). A new coefficient of correlation. *Journal of the
#' American Statistical Association*, **116**, 2009\enc{–}{--}2022.
#' \doi{10.1080/01621459.2020.1758115}
#'
#' Azadkia, M. and Chatterjee, S. (2021). A simple measure of conditional
#' dependence. *The Annals of Statistics*, **49**, 3070\enc{–}{--}3102.
#' \doi{10.1214/21-AOS2073}
#'
#' @seealso [plot.chipairs()]; [chiplot()] for one pair; [chiplot_test()].
#' @export
#' @examples
#' pairs_of_swiss <- chipairs(swiss)
#' pairs_of_swiss
#' plot(pairs_of_swiss)
#'
#' # A parabola has no sign: its mean chi is near 0, its strength is not.
#' set.seed(2)
#' x <- rnorm(200)
#' shapes <- data.frame(x, quad = x^2 + 0.3 * rnorm(200),
#'                      weaklin = 0.3 * x + rnorm(200), noise = rnorm(200))
#' chipairs(shapes)
#'
#' # From nine variables on, plot() draws a heat map of the strength.
#' plot(chipairs(mtcars))
chipairs <- function(data, level = 0.95, band = "simulated", test = FALSE,
                     B = 999L, null = c("permute", "shift"),
                     na.action = na.omit) {
  call <- sys.call()
  B_chosen <- !missing(B)
  series <- is_time_series(data)
  data <- numeric_columns(data, data_label(substitute(data), "data"), call)
  if (!identical(test, TRUE) && !identical(test, FALSE)) {
    stop_for_call("'test' must be TRUE or FALSE.", call)
  }
  null_default <- missing(null)
  null <- one_of(null, c("permute", "shift"), "null", call)
  handler <- na_action_function(na.action, call)
  if (test) B <- replicate_count(B, call)
  if (missing(level) && inherits(band, "chiplot_band") &&
      length(default_band_level(band, call)) == 1L) {
    level <- band$level
  }
  check_pair_band(band, level, call)
  warn_constant_variables(as.list(data), names(data), "of 'data'",
                          "so the chi-plots of its pairs keep no point", call)
  pairs <- column_pairs(names(data))
  pairs$rows <- lapply(seq_len(nrow(pairs)), function(p)
    pair_rows(data, pairs$x[p], pairs$y[p], handler, call))
  columns <- lapply(data, unname)
  n <- vapply(pairs$rows, pair_size, 0L, n_rows = nrow(data))
  values <- run_replicates(
    nrow(pairs), pair_chiplot(columns, pairs),
    seed = FALSE, what = "chi-plots of the pairs",
    work = 2 * mean(as.double(n)^2))
  chiplots <- lapply(seq_len(nrow(pairs)), function(p)
    pair_as_chiplot(values[[p]], pairs[p, ], n[p], nrow(data),
                    discrete = pair_discrete(p, columns, pairs)))
  names(chiplots) <- paste(pairs$x, pairs$y, sep = " ~ ")
  excess <- t(vapply(seq_along(values), function(p)
    view_excess(values[[p]]$views, n[p]), numeric(4L)))
  summary <- pairs_summary(pairs, chiplots, excess, band, level, call)
  warn_missing_strength(summary, call)
  tests <- NULL
  if (test) {
    # An explicit null = "permute" is the user's choice, made knowing the
    # data; only the default warns about serial data.
    if (null_default) warn_if_serial_columns(data, series, call)
    observed <- t(vapply(values, `[[`, numeric(4L), "test"))
    tests <- pairs_tests(columns, pairs, n, observed, B, null, call,
                         B_chosen = B_chosen)
    summary$p_value <- tests$p_value
    summary$p_holm <- stats::p.adjust(tests$p_value, method = "holm")
    summary$p_bh <- stats::p.adjust(tests$p_value, method = "BH")
    tests$p_value <- NULL
  }
  new_chipairs(chiplots, summary, data, level, band, if (test) B,
               if (test) null, tests)
}

new_chipairs <- function(chiplots, summary, data, level, band, B = NULL,
                         null = NULL, tests = NULL) {
  x <- structure(list(chiplots = chiplots, summary = summary, data = data,
                      level = level, band = band, B = B, null = null,
                      tests = tests),
                 class = "chipairs")
  validate_chipairs(x, "x", sys.call(-1L))
  x
}

# Says plainly what is wrong with a chi-plot matrix that is not as
# new_chipairs() made it; returns `x` invisibly when it is sound.
validate_chipairs <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- chipairs_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "chi-plot matrix", problem,
                 "chipairs() of the data makes a new one.", call)
  }
  invisible(x)
}

chipairs_columns <- c("x", "y", "n", "kept", "limit", "outside", "expected",
                      "mean_chi", "strength", "direction")

chipairs_problem <- function(x) {
  if (!is.list(x)) return("it is not a list")
  data <- x[["data"]]
  if (!is.data.frame(data) || length(data) < 2L) {
    return("its 'data' is not a data frame of two or more columns")
  }
  if (!all(vapply(data, is_plain_numeric, NA))) {
    return("its 'data' has columns that are not numeric")
  }
  summary <- x[["summary"]]
  d <- length(data)
  if (!is.data.frame(summary) || nrow(summary) != d * (d - 1L) / 2L) {
    return("its 'summary' is not a data frame with one row per pair of columns")
  }
  missing <- setdiff(chipairs_columns, names(summary))
  if (length(missing)) {
    return(sprintf("its summary has no column %s",
                   join_words(sprintf("'%s'", missing))))
  }
  if (!is.numeric(summary$strength) || !is.numeric(summary$mean_chi) ||
      !is.numeric(summary$outside) || !is.numeric(summary$limit)) {
    return("its summary columns 'strength', 'mean_chi', 'outside' and 'limit' are not all numeric")
  }
  if (!is.null(summary$p_value) && !is.numeric(summary$p_value)) {
    return("its summary column 'p_value' is not numeric")
  }
  if (!all(c(summary$x, summary$y) %in% names(data))) {
    return("its summary names columns that are not in its data")
  }
  chiplots <- x[["chiplots"]]
  if (!is.list(chiplots) || length(chiplots) != nrow(summary) ||
      !all(vapply(chiplots, inherits, NA, "chiplot"))) {
    return("its 'chiplots' is not a list of one chi-plot per pair")
  }
  level <- x[["level"]]
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    return("its 'level' is not a single level between 0 and 1")
  }
  band <- x[["band"]]
  band_problem <- if (inherits(band, "chiplot_band")) chiplot_band_problem(band)
  # A name is kept as the user gave it, abbreviated or capitalised.
  if (!is.null(band_problem) || (!inherits(band, "chiplot_band") &&
      !(is.character(band) && length(band) == 1L && !is.na(band) &&
        !is.na(pmatch(tolower(band), c("simulated", "fisher-switzer")))))) {
    return("its 'band' is neither the name of a band nor a sound band object")
  }
  NULL
}

# Every pair of columns, the first before the second in the column order.
column_pairs <- function(names) {
  combos <- utils::combn(length(names), 2L)
  data.frame(x = names[combos[1L, ]], y = names[combos[2L, ]],
             stringsAsFactors = FALSE)
}

# The rows of `data` that the chi-plot of a pair uses after na.action, or
# NULL when it uses them all (the common case, which then ships no index
# to the workers).
pair_rows <- function(data, x_name, y_name, handler, call) {
  rows <- apply_na_action(data[c(x_name, y_name)], handler, call)$rows
  if (length(rows) == nrow(data)) NULL else rows
}

pair_size <- function(rows, n_rows) {
  if (is.null(rows)) as.integer(n_rows) else length(rows)
}

# The two variables of pair p, on the rows it uses.
pair_variables <- function(columns, pairs, p) {
  x <- columns[[pairs$x[p]]]
  y <- columns[[pairs$y[p]]]
  rows <- pairs$rows[[p]]
  if (!is.null(rows)) {
    x <- x[rows]
    y <- y[rows]
  }
  list(x = x, y = y)
}

# One replicate per pair: the values of its chi-plot and the mean chi^2 of
# each view of the strength (see view_mean_squares()). Built here so that
# the function sent to the workers carries the columns, not the caller.
pair_chiplot <- function(columns, pairs) {
  force(columns)
  pairs <- pairs[c("x", "y", "rows")]
  function(p) {
    v <- pair_variables(columns, pairs, p)
    chis <- view_chis(v$x, v$y)
    values <- if (length(v$x) < 2L) {
      list(index = integer(0), lambda = numeric(0), chi = numeric(0))
    } else {
      .Call(C_chivals2, v$x, v$y)
    }
    list(values = values, views = view_mean_squares(chis = chis),
         test = view_test_values(chis = chis))
  }
}

# The values of a pair's chi-plot as the chi-plot object chiplot() gives,
# its index mapped back to the rows of the data.
pair_as_chiplot <- function(value, pair, n, n_rows, discrete = NA) {
  values <- value$values
  rows <- pair$rows[[1L]]
  if (!is.null(rows)) values$index <- rows[values$index]
  new_chiplot(values, n = n, varnames = c(pair$x, pair$y), rows = n_rows,
              discrete = discrete)
}

# The null mean m0(n) of mean(chi^2) over the kept points of a chi-plot of
# n independent observations without ties. sqrt(n) chi is close to
# standard normal for large n (Fisher and Switzer, 1985), so n m0(n) tends
# to 1. Simulated by tools/make-chi-meansq-table.R (40,000 replicates per n
# up to 300, 10,000 up to 2,000 and 2,000 up to 10,000): from n = 8 on,
# n m0(n) = 1 + 1.928 / n + 4.080 / n^2 fits the 44 simulated n from 8 to
# 10,000 within their standard errors (weighted least squares, all
# |z| < 2.3); below 8 the simulated values themselves. Below n = 4 no point
# is kept.
chi_meansq_null_small_n <- c("4" = 2.0005, "5" = 1.7111, "6" = 1.5012,
                             "7" = 1.3847)

chi_meansq_null_mean <- function(n) {
  n <- as.double(n)
  n_m0 <- 1 + 1.928 / n + 4.080 / n^2
  small <- !is.na(n) & n >= 4 & n < 8
  n_m0[small] <- chi_meansq_null_small_n[as.character(n[small])]
  n_m0[is.na(n) | n < 4] <- NA_real_
  n_m0 / n
}

# The strength of a chi-plot with mean chi^2 `m` over its kept points: the
# excess of m over its null mean, as a share of the most it can exceed it
# (m = 1 when every chi is 1 or -1), on the scale of chi (square root).
strength_of_meansq <- function(m, n) {
  m0 <- chi_meansq_null_mean(n)
  sqrt(pmax(0, (m - m0) / (1 - m0)))
}

# "positive" or "negative" where the mean chi is at least half the
# strength (a monotone relation makes them about equal), "none" otherwise.
dependence_direction <- function(mean_chi, strength) {
  signed <- !is.na(strength) & strength > 0 & !is.na(mean_chi) &
    abs(mean_chi) >= strength / 2
  ifelse(signed, ifelse(mean_chi > 0, "positive", "negative"), "none")
}

# The strength with the sign of its direction, for colours and labels.
signed_strength <- function(strength, direction) {
  strength * ifelse(direction == "negative", -1, 1)
}

# Checks 'level' and 'band' once, before any pair runs.
check_pair_band <- function(band, level, call) {
  if (length(level) != 1L) {
    stop_for_call("'level' must be a single level for the pairs.", call)
  }
  n <- if (inherits(band, "chiplot_band")) attr(band, "n", exact = TRUE) else 100L
  invisible(band_limits(band, level, n, call))
}

# The band's half-width and the share expected outside it under
# independence, for pairs of n observations. A band object serves only the
# pairs of the n it was simulated for: the others get NA and a warning,
# and an error when none is of its n.
pair_band_limits <- function(band, level, n, call) {
  if (!inherits(band, "chiplot_band")) {
    sizes <- unique(pmax(n, 1L))
    each <- lapply(sizes, function(m) band_limits(band, level, m, call))
    slot <- match(pmax(n, 1L), sizes)
    return(data.frame(limit = vapply(each, `[[`, 0, "limit")[slot],
                      expected = vapply(each, expected_outside, 0)[slot]))
  }
  band_n <- as.integer(attr(band, "n", exact = TRUE))
  fits <- n == band_n
  if (!any(fits)) {
    stop_for_call(sprintf(paste(
      "'band' was simulated for n = %d observations, but the pairs have %s;",
      "use chiplot_band(%d), or band = \"simulated\" for pairs of any n."),
      band_n, describe_sizes(n), most_common(n)), call)
  }
  if (!all(fits)) {
    warn_brenzel(sprintf(paste(
      "'band' was simulated for n = %d observations; %d %s with %s get no",
      "band, so their 'outside' is NA. band = \"simulated\" serves pairs of",
      "any n."), band_n, sum(!fits), plural("pair", sum(!fits)),
      describe_sizes(n[!fits])), call, class = "brenzel_warning_band")
  }
  limits <- band_limits(band, level, band_n, call)
  data.frame(limit = ifelse(fits, limits$limit, NA_real_),
             expected = ifelse(fits, expected_outside(limits), NA_real_))
}

# The share of points outside a band expected under independence: the
# measured one where the band gives it, else 1 - level.
expected_outside <- function(limits) {
  if (!is.null(limits$expected)) limits$expected[1L] else 1 - limits$level[1L]
}

most_common <- function(n) {
  counts <- table(as.integer(n))
  as.integer(names(counts)[which.max(counts)])
}

# "n = 95" or "n = 95 and 97" or "n from 12 to 97", for messages.
describe_sizes <- function(n) {
  sizes <- sort(unique(as.integer(n)))
  if (length(sizes) > 4L) {
    return(sprintf("n from %d to %d", sizes[1L], sizes[length(sizes)]))
  }
  paste("n =", join_words(as.character(sizes)))
}

pairs_summary <- function(pairs, chiplots, excess, band, level, call) {
  n <- vapply(chiplots, attr, 0L, which = "n", exact = TRUE)
  kept <- vapply(chiplots, nrow, 0L)
  limits <- pair_band_limits(band, level, n, call)
  outside <- vapply(seq_along(chiplots), function(p)
    sum(abs(chiplots[[p]]$chi) > limits$limit[p]), 0L) / kept
  mean_chi <- vapply(chiplots, function(cp) mean(cp$chi), 0)
  strength <- apply(excess, 1L, strength_of_excess)
  data.frame(x = pairs$x, y = pairs$y, n = unname(n), kept = unname(kept),
             limit = limits$limit, outside = unname(outside),
             expected = limits$expected, mean_chi = unname(mean_chi),
             strength = unname(strength),
             direction = dependence_direction(unname(mean_chi),
                                              unname(strength)),
             stringsAsFactors = FALSE)
}

# Says why a pair has no strength: none of its views keeps a point, which
# takes fewer than 5 complete pairs, a constant variable, or so few
# distinct values that every point sits in a tail of the chi-plot.
warn_missing_strength <- function(summary, call) {
  missing <- which(is.na(summary$strength))
  if (!length(missing)) return(invisible(FALSE))
  named <- sprintf("%s ~ %s (n = %d)", summary$x[missing], summary$y[missing],
                   summary$n[missing])
  if (length(named) > 3L) named <- c(named[1:3], sprintf("%d more", length(named) - 3L))
  warn_brenzel(sprintf(paste(
    "No view of the chi-plot keeps a point for %s, so %s strength is NA:",
    "that takes fewer than 5 complete pairs, a constant variable, or so",
    "few distinct values that every point lies in a tail of the chi-plot."),
    join_words(named), if (length(missing) > 1L) "their" else "its"),
    call, class = "brenzel_warning_nothing")
  invisible(TRUE)
}

# The strength of one pair of variables, as chipairs() reports it: the
# largest of the strengths of its four views (see view_mean_squares()), on
# [0, 1]; NA when no view keeps a point.
pair_strength <- function(x, y) {
  strength_of_excess(view_excess(view_mean_squares(x, y), length(x)))
}

#' Print and plot a chi-plot matrix
#'
#' `print()` shows the summary of the pairs, the strongest first (by the
#' strength of [chipairs()], or with a test by p-value, then strength).
#' `plot()` draws, for fewer than nine variables, a matrix like [pairs()]:
#' the chi-plots with their control band below the diagonal, tinted by the
#' strength of the pair, the scatter plots above it, the names on it. From
#' nine variables on it draws a heat map of the strength of every pair on
#' a fixed scale from 0 to 1, red for positive dependence, blue for
#' negative and grey for dependence without a sign (a parabola, a ring),
#' with the variables ordered by hierarchical clustering on 1 - strength so
#' that variables that depend on each other sit together. `autoplot()`
#' draws the same pictures with \pkg{ggplot2}; its matrix shares the
#' lambda and chi scales of the chi-plots across all panels, which cannot
#' hold scatter plots of the data, so above the diagonal it shows each
#' pair's cell of the heat map instead: its colour, its strength (signed
#' where the dependence has a sign) and the share of its points outside
#' the band.
#'
#' @param x,object A `"chipairs"` object from [chipairs()].
#' @param type `"matrix"` (the chi-plot matrix), `"heatmap"`, or
#'   `"auto"`: the matrix below nine variables, the heat map from nine on.
#' @param digits Significant digits.
#' @param rows The number of pairs to print (`Inf` for all).
#' @param ... For `plot()`, graphics arguments for the points of the
#'   panels (`pch`, `col`, `cex`); unused otherwise.
#' @return `print()` and `plot()` return `x` invisibly, `autoplot()` a
#'   ggplot object.
#' @seealso [chipairs()]
#' @name chipairs-methods
#' @examples
#' cp <- chipairs(swiss)
#' print(cp, rows = 5)
#' plot(cp)
#' plot(cp, type = "heatmap")
NULL

#' @rdname chipairs-methods
#' @export
print.chipairs <- function(x, digits = max(3L, getOption("digits") - 4L),
                           rows = 20L, ...) {
  digits <- check_digits(digits, sys.call())
  call <- sys.call()
  validate_chipairs(x, "x", call)
  s <- x$summary
  shown_rows <- rows_to_show(rows, nrow(s), call)
  cat(sprintf("Chi-plots of %d %s of %d variables\n", nrow(s),
              plural("pair", nrow(s)), length(x$data)))
  cat(sprintf("outside: share of kept points outside the %s %s%% (%s under independence)\n",
              band_name(x$band, x$level), format(100 * x$level),
              describe_expected(s$expected)))
  cat(sprintf("ordered by %s\n", order_description(s)))
  shown <- s[pairs_order(s), , drop = FALSE]
  shown$outside <- ifelse(is.na(shown$outside), "NA",
                          sprintf("%.1f%%", 100 * shown$outside))
  shown$strength <- format_strength(shown$strength, shown$direction)
  shown$limit <- NULL
  shown$kept <- NULL
  shown$expected <- NULL
  if (!is.null(shown$p_value)) {
    shown$p_value <- format.pval(shown$p_value, digits = 2L)
    shown$p_holm <- format.pval(shown$p_holm, digits = 2L)
    if (!is.null(shown$p_bh)) shown$p_bh <- format.pval(shown$p_bh, digits = 2L)
  }
  print_first_rows(shown, shown_rows, "pair", "$summary", digits)
  if (!is.null(x$tests)) {
    cat(tests_note(x$tests, sum(!is.na(s$p_value))))
  }
  invisible(x)
}

order_description <- function(summary) {
  strength <- paste("strength (0 independent to 1 perfect; signed where",
                    "the dependence has a sign; see ?chipairs)")
  if (is.null(summary$p_value)) strength else paste("p-value, then", strength)
}

# "5.0%" or "4.9% to 5.1%" for the expected shares outside the bands.
describe_expected <- function(expected) {
  shares <- range(expected, na.rm = TRUE)
  if (!all(is.finite(shares))) return("none expected")
  text <- sprintf("%.1f%%", 100 * shares)
  if (text[1L] == text[2L]) sprintf("%s expected", text[1L]) else
    sprintf("%s to %s expected", text[1L], text[2L])
}

# "+0.42", "-0.30" or "0.50" (no sign), as printed and drawn in cells.
format_strength <- function(strength, direction) {
  digits <- sprintf("%.2f", strength)
  # A strength that rounds to 0 shows no sign.
  zero <- !is.na(strength) & digits == "0.00"
  prefix <- ifelse(zero, "", ifelse(direction == "positive", "+",
                   ifelse(direction == "negative", "-", "")))
  ifelse(is.na(strength), "NA", paste0(prefix, digits))
}

# The band in words, for headers and notes.
band_name <- function(band, level) {
  n <- if (inherits(band, "chiplot_band")) attr(band, "n", exact = TRUE) else 100L
  attr(band_limits(band, level, n, NULL), "label")
}

# Rows of the summary in the order they are printed: with a test by
# p-value, then strength; without by strength; ties by name.
pairs_order <- function(summary) {
  if (is.null(summary$p_value)) {
    return(order(-summary$strength, summary$x, summary$y, na.last = TRUE))
  }
  order(summary$p_value, -summary$strength, summary$x, summary$y,
        na.last = TRUE)
}

# The panels of the matrix: for row r and column c of a d x d grid, the
# names on the diagonal, the chi-plot of the pair below it and the scatter
# plot of column c (across) against row r (up) above it, as pairs() does.
chipairs_layout <- function(names) {
  d <- length(names)
  grid <- expand.grid(col = seq_len(d), row = seq_len(d))[, c("row", "col")]
  grid$kind <- ifelse(grid$row == grid$col, "name",
                      ifelse(grid$row > grid$col, "chiplot", "scatter"))
  low <- pmin(grid$row, grid$col)
  high <- pmax(grid$row, grid$col)
  grid$pair <- ifelse(grid$kind == "name", NA_character_,
                      paste(names[low], names[high], sep = " ~ "))
  grid$x <- names[grid$col]
  grid$y <- names[grid$row]
  grid
}

# The colours of the strength: from near-white at 0 to full at 1, red for
# positive dependence, blue for negative, dark grey for dependence without
# a sign; one fixed scale, never stretched to the data, so pale always
# means weak. Blue and red stay apart for readers with red-green colour
# blindness, and grey against both.
strength_hues <- c(positive = "#b2182b", negative = "#2166ac",
                   none = "#404040")
strength_zero_colour <- "#f7f7f7"

strength_colours <- function(strength, direction) {
  colours <- rep("#ffffff", length(strength))
  for (kind in names(strength_hues)) {
    hit <- which(direction == kind & !is.na(strength))
    if (!length(hit)) next
    ramp <- grDevices::colorRamp(c(strength_zero_colour, strength_hues[[kind]]))
    colours[hit] <- grDevices::rgb(ramp(pmin(pmax(strength[hit], 0), 1)),
                                   maxColorValue = 255)
  }
  colours
}

# The heat map: the matrix of strengths and their directions (NA on the
# diagonal), the variables ordered by complete-linkage clustering on
# 1 - strength, the colour of every cell, and the fixed limits of the
# colour scale.
chipairs_heatmap <- function(x) {
  names <- names(x$data)
  d <- length(names)
  s <- x$summary
  strength <- matrix(NA_real_, d, d, dimnames = list(names, names))
  direction <- matrix("none", d, d, dimnames = list(names, names))
  strength[cbind(s$x, s$y)] <- strength[cbind(s$y, s$x)] <- s$strength
  direction[cbind(s$x, s$y)] <- direction[cbind(s$y, s$x)] <- s$direction
  distance <- 1 - strength
  distance[is.na(distance)] <- 1
  diag(distance) <- 0
  ordering <- stats::hclust(stats::as.dist(distance))$order
  strength <- strength[ordering, ordering, drop = FALSE]
  direction <- direction[ordering, ordering, drop = FALSE]
  colours <- matrix(strength_colours(strength, direction), d, d,
                    dimnames = dimnames(strength))
  diag(colours) <- "#ffffff"
  list(strength = strength, direction = direction, colours = colours,
       order = names[ordering], limits = c(0, 1))
}

#' @rdname chipairs-methods
#' @export
plot.chipairs <- function(x, type = c("auto", "matrix", "heatmap"), ...) {
  call <- sys.call()
  validate_chipairs(x, "x", call)
  type <- one_of(type, c("auto", "matrix", "heatmap"), "type", call)
  if (type == "auto") type <- if (length(x$data) < 9L) "matrix" else "heatmap"
  if (type == "matrix") draw_chipairs_matrix(x, ...) else draw_chipairs_heatmap(x)
  invisible(x)
}

# The tint of a chi-plot panel of the matrix: the heat map's colour of the
# pair, faded so that the points stay in front.
panel_tint <- function(strength, direction) {
  grDevices::adjustcolor(strength_colours(strength, direction), alpha.f = 0.45)
}

draw_chipairs_matrix <- function(x, ...) {
  names <- names(x$data)
  d <- length(names)
  layout <- chipairs_layout(names)
  style <- point_style(nrow(x$data))
  point <- plot_arguments(list(pch = style$pch, cex = style$cex,
                               col = style$col),
                          list(...), 0L, NULL)
  old <- graphics::par(mfrow = c(d, d), mar = rep(0.15, 4),
                       oma = c(2.5, 1, 3.5, 1), mgp = c(2, 0.4, 0),
                       tcl = -0.2)
  on.exit(graphics::par(old))
  s <- x$summary
  key <- paste(s$x, s$y, sep = " ~ ")
  limits <- stats::setNames(s$limit, key)
  tints <- stats::setNames(panel_tint(s$strength, s$direction), key)
  for (k in seq_len(nrow(layout))) {
    panel <- layout[k, ]
    if (panel$kind == "name") {
      graphics::plot.new()
      graphics::box(col = "grey60")
      graphics::text(0.5, 0.5, panel$x, cex = if (d > 5L) 0.9 else 1.1,
                     font = 2)
    } else if (panel$kind == "chiplot") {
      cp <- x$chiplots[[panel$pair]]
      graphics::plot.new()
      graphics::plot.window(xlim = c(-1, 1), ylim = c(-1, 1))
      usr <- graphics::par("usr")
      graphics::rect(usr[1L], usr[3L], usr[2L], usr[4L],
                     col = tints[[panel$pair]], border = NA)
      graphics::abline(h = 0, col = "grey50")
      limit <- limits[[panel$pair]]
      if (!is.na(limit)) {
        graphics::abline(h = c(-1, 1) * limit, lty = 2, col = "#d95f02")
      }
      do.call(graphics::points, c(list(cp$lambda, cp$chi), point))
      graphics::box()
    } else {
      do.call(graphics::plot.default,
              c(list(x$data[[panel$x]], x$data[[panel$y]], axes = FALSE,
                     xlab = "", ylab = ""), point))
      graphics::box(col = "grey60")
    }
  }
  graphics::mtext("Chi-plot matrix", side = 3, outer = TRUE, line = 2.2,
                  font = 2)
  # Two lines, so that the note fits the width of a small device.
  graphics::mtext(c(sprintf(
    "below: chi-plots (lambda and chi from -1 to 1, dashed: %s %s%%),",
    band_name(x$band, x$level), format(100 * x$level)),
    "tinted by strength; above: scatter plots"), side = 3,
    outer = TRUE, line = c(1.1, 0.3), cex = 0.75)
}

draw_chipairs_heatmap <- function(x) {
  map <- chipairs_heatmap(x)
  d <- nrow(map$strength)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1L), widths = c(6, 1.3))
  label_room <- max(graphics::strwidth(map$order, units = "inches",
                                       cex = 0.85)) + 0.3
  graphics::par(mai = c(label_room, label_room, 0.9, 0.1))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0.5, d + 0.5), ylim = c(0.5, d + 0.5),
                        xaxs = "i", yaxs = "i")
  # Rows of the matrix run down the page, as in a printed table.
  cells <- expand.grid(row = seq_len(d), col = seq_len(d))
  up <- d + 1 - cells$row
  graphics::rect(cells$col - 0.5, up - 0.5, cells$col + 0.5, up + 0.5,
                 col = map$colours[cbind(cells$row, cells$col)],
                 border = NA)
  graphics::axis(1, at = seq_len(d), labels = map$order, las = 2,
                 cex.axis = 0.85, tick = FALSE)
  graphics::axis(2, at = d:1, labels = map$order, las = 2, cex.axis = 0.85,
                 tick = FALSE)
  if (d <= 15L) {
    off <- cells$row != cells$col
    value <- map$strength[cbind(cells$row, cells$col)][off]
    graphics::text(cells$col[off], up[off],
                   format_strength(value,
                                   map$direction[cbind(cells$row, cells$col)][off]),
                   cex = if (d > 10L) 0.6 else 0.7,
                   col = ifelse(!is.na(value) & value > 0.6, "white", "black"))
  }
  graphics::box()
  graphics::title(main = "Strength of dependence of every pair", line = 2.2)
  graphics::mtext(paste("chi-plot strength, 0 (independent) to 1;",
                        "variables ordered by clustering on 1 - strength"),
                  side = 3, line = 0.9, cex = 0.8)
  draw_strength_key(label_room)
}

# The colour key: one bar from 0 to 1 for each direction.
draw_strength_key <- function(bottom) {
  graphics::par(mai = c(bottom, 0.05, 0.9, 0.45))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0.5, 3.5), ylim = c(0, 1), yaxs = "i")
  steps <- seq(0, 1, length.out = 101L)
  for (k in seq_along(strength_hues)) {
    colours <- strength_colours(steps, names(strength_hues)[k])
    graphics::rect(k - 0.4, steps[-length(steps)], k + 0.4, steps[-1L],
                   col = colours[-1L], border = NA)
    graphics::rect(k - 0.4, 0, k + 0.4, 1, border = "grey40")
  }
  graphics::axis(4, at = seq(0, 1, 0.2), las = 1, cex.axis = 0.75)
  # mtext(), not axis(): axis() drops labels that would touch, and "none"
  # is wider than its bar.
  graphics::mtext(c("+", "-", "none"), side = 1, at = 1:3, line = 0.3,
                  cex = 0.65)
  graphics::mtext("strength", side = 3, line = 1.2, cex = 0.75)
  graphics::mtext("sign", side = 3, line = 0.3, cex = 0.7)
}

#' @rdname chipairs-methods
#' @exportS3Method ggplot2::autoplot
autoplot.chipairs <- function(object, type = c("auto", "matrix", "heatmap"),
                              ...) {
  call <- sys.call()
  validate_chipairs(object, "object", call)
  type <- one_of(type, c("auto", "matrix", "heatmap"), "type", call)
  if (type == "auto") {
    type <- if (length(object$data) < 9L) "matrix" else "heatmap"
  }
  if (type == "heatmap") gg_chipairs_heatmap(object) else
    gg_chipairs_matrix(object)
}

# The cells of the heat map as a data frame for ggplot2: one row per cell,
# the variables as factors in the order of the clustering.
heatmap_cells <- function(map) {
  d <- length(map$order)
  cells <- data.frame(
    across = factor(rep(map$order, times = d), levels = map$order),
    up = factor(rep(map$order, each = d), levels = rev(map$order)),
    strength = as.vector(t(map$strength)),
    direction = as.vector(t(map$direction)),
    stringsAsFactors = FALSE)
  cells$signed <- signed_strength(cells$strength, cells$direction)
  cells$label <- format_strength(cells$strength, cells$direction)
  cells$label[is.na(cells$strength)] <- ""
  cells
}

gg_chipairs_heatmap <- function(object) {
  map <- chipairs_heatmap(object)
  cells <- heatmap_cells(map)
  .data <- ggplot2::.data
  signed <- cells[!is.na(cells$strength) & cells$direction != "none", ]
  unsigned <- cells[!is.na(cells$strength) & cells$direction == "none", ]
  plot <- ggplot2::ggplot(cells, ggplot2::aes(.data$across, .data$up)) +
    ggplot2::geom_tile(fill = "white") +
    ggplot2::geom_tile(data = unsigned, fill = strength_zero_colour) +
    ggplot2::geom_tile(data = signed, ggplot2::aes(fill = .data$signed)) +
    ggplot2::geom_tile(data = unsigned, ggplot2::aes(alpha = .data$strength),
                       fill = strength_hues[["none"]]) +
    ggplot2::scale_fill_gradient2(
      low = strength_hues[["negative"]], mid = strength_zero_colour,
      high = strength_hues[["positive"]], limits = c(-1, 1),
      name = "strength\nwith sign") +
    ggplot2::scale_alpha_continuous(range = c(0, 1), limits = c(0, 1),
                                    name = "strength\nwithout sign") +
    ggplot2::coord_equal() +
    ggplot2::labs(title = "Strength of dependence of every pair",
                  subtitle = paste("chi-plot strength, 0 (independent) to 1;",
                                   "variables ordered by\nclustering on",
                                   "1 - strength"),
                  x = NULL, y = NULL) +
    ggplot2::theme(axis.text.x = ggplot2::element_text(angle = 90,
                                                       hjust = 1, vjust = 0.5))
  if (length(map$order) <= 15L) {
    plot <- plot + ggplot2::geom_text(ggplot2::aes(label = .data$label),
                                      size = 2.5)
  }
  plot
}

# The panels of the ggplot2 chi-plot matrix, by row (`up`) and column
# (`across`), both factors in the order of the data's columns: below the
# diagonal the chi-plots, each with its band's half-width and the heat map's
# tint faded; above it the heat map's cell of the same pair, its colour,
# its strength as printed (a colour on the facets' shared lambda and chi
# scales could not hold a scatter plot of the data, as the base matrix
# does) and the share of points outside the band, in white on a dark cell.
chipairs_matrix_cells <- function(x) {
  names <- names(x$data)
  layout <- chipairs_layout(names)
  s <- x$summary
  slot <- match(layout$pair, paste(s$x, s$y, sep = " ~ "))
  as_factor <- function(v) factor(v, levels = names)
  pick <- function(kind) {
    rows <- layout$kind == kind
    data.frame(across = as_factor(layout$x[rows]),
               up = as_factor(layout$y[rows]), pair = layout$pair[rows],
               strength = s$strength[slot[rows]],
               direction = s$direction[slot[rows]],
               limit = s$limit[slot[rows]], outside = s$outside[slot[rows]],
               stringsAsFactors = FALSE)
  }
  lower <- pick("chiplot")
  lower$tint <- panel_tint(lower$strength, lower$direction)
  upper <- pick("scatter")
  upper$fill <- strength_colours(upper$strength, upper$direction)
  upper$label <- paste0(
    format_strength(upper$strength, upper$direction), "\n",
    ifelse(is.na(upper$outside), "",
           sprintf("%.0f%% out", 100 * upper$outside)))
  upper$text_colour <- ifelse(!is.na(upper$strength) & upper$strength > 0.6,
                              "white", "black")
  list(lower = lower, upper = upper)
}

# Names for the strips of a matrix of d variables: a name longer than fits
# (about 60 / d characters, at least 6) is broken into lines after a ".",
# "_" or space, so that it is not cut at the strip's end; a name without
# such a place stays whole.
strip_names <- function(names, d) {
  width <- max(6L, 60L %/% d)
  vapply(names, function(name) {
    if (nchar(name) <= width) return(name)
    parts <- regmatches(name, gregexpr("[^._ ]+[._ ]?", name))[[1L]]
    lines <- character(0)
    line <- ""
    for (part in parts) {
      if (nzchar(line) && nchar(line) + nchar(part) > width) {
        lines <- c(lines, trimws(line, "right"))
        line <- ""
      }
      line <- paste0(line, part)
    }
    paste(c(lines, trimws(line, "right")), collapse = "\n")
  }, "", USE.NAMES = FALSE)
}

gg_chipairs_matrix <- function(object) {
  names <- names(object$data)
  d <- length(names)
  cells <- chipairs_matrix_cells(object)
  lower <- cells$lower
  upper <- cells$upper
  points <- do.call(rbind, lapply(seq_len(nrow(lower)), function(k) {
    cp <- object$chiplots[[lower$pair[k]]]
    data.frame(across = rep(lower$across[k], nrow(cp)),
               up = rep(lower$up[k], nrow(cp)),
               lambda = cp$lambda, chi = cp$chi)
  }))
  lines <- lower[!is.na(lower$limit), ]
  strips <- stats::setNames(strip_names(names, d), names)
  diagonal <- data.frame(across = factor(names, levels = names),
                         up = factor(names, levels = names),
                         label = unname(strips))
  .data <- ggplot2::.data
  small <- if (d > 4L) 0.7 else 0.85
  ggplot2::ggplot(points, ggplot2::aes(.data$lambda, .data$chi)) +
    ggplot2::geom_rect(data = lower, ggplot2::aes(fill = .data$tint),
                       xmin = -Inf, xmax = Inf, ymin = -Inf, ymax = Inf,
                       inherit.aes = FALSE) +
    ggplot2::geom_rect(data = upper, ggplot2::aes(fill = .data$fill),
                       xmin = -Inf, xmax = Inf, ymin = -Inf, ymax = Inf,
                       inherit.aes = FALSE) +
    ggplot2::scale_fill_identity() +
    ggplot2::geom_hline(ggplot2::aes(yintercept = 0), data = lower,
                        colour = "grey50") +
    ggplot2::geom_hline(ggplot2::aes(yintercept = .data$limit), data = lines,
                        linetype = "dashed", colour = "#d95f02") +
    ggplot2::geom_hline(ggplot2::aes(yintercept = -.data$limit), data = lines,
                        linetype = "dashed", colour = "#d95f02") +
    gg_points(nrow(object$data)) +
    ggplot2::geom_text(data = upper,
                       ggplot2::aes(x = 0, y = 0, label = .data$label,
                                    colour = .data$text_colour),
                       size = if (d > 5L) 2.6 else 3.2, lineheight = 0.9,
                       inherit.aes = FALSE) +
    ggplot2::geom_text(data = diagonal,
                       ggplot2::aes(x = 0, y = 0, label = .data$label),
                       size = if (d > 5L) 2.8 else 3.5, fontface = "bold",
                       lineheight = 0.9, inherit.aes = FALSE) +
    ggplot2::scale_colour_identity() +
    # Three ticks: the five of ggplot2's default run into those of the
    # next panel when the panels are small.
    ggplot2::scale_x_continuous(breaks = c(-1, 0, 1)) +
    ggplot2::scale_y_continuous(breaks = c(-1, 0, 1)) +
    ggplot2::facet_grid(rows = ggplot2::vars(.data$up),
                        cols = ggplot2::vars(.data$across), drop = FALSE,
                        labeller = ggplot2::as_labeller(strips)) +
    ggplot2::labs(title = "Chi-plot matrix",
                  subtitle = sprintf(paste0(
                    "below: chi-plots (dashed: %s %s%%), tinted by strength;",
                    "\nabove: strength (0 to 1, signed) and share of points",
                    " outside the band"),
                    band_name(object$band, object$level),
                    format(100 * object$level)),
                  x = "lambda", y = "chi") +
    ggplot2::theme(axis.text = ggplot2::element_text(size = ggplot2::rel(small)),
                   strip.text = ggplot2::element_text(size = ggplot2::rel(small))) +
    gg_default_range(c(-1, 1), c(-1, 1))
}
