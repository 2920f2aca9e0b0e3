#' Permutation test of independence from the chi-plot
#'
#' Tests whether two variables are independent with a statistic of their
#' chi-plot ([chiplot()]), calibrated by permuting `y` against `x`, or, for
#' time series, by turning `y` round against `x` (circular shifts).
#'
#' Five statistics, from the chi-plots of the n complete pairs:
#' \describe{
#'   \item{`"strength"` (the default)}{the four views of the strength of
#'     [chipairs()] combined: the chi-plot itself and the chi-plot of the
#'     distances of the ranks from the middle rank, each by the log of its
#'     mean \eqn{\chi^2}{chi^2}, and the chi-plots of the responses of
#'     neighbours in both directions, each by its mean chi (alike responses
#'     of neighbours, the mark of a function of any frequency, can only
#'     raise it). Each view's value is standardised by its mean and
#'     standard deviation over the data and the replicates together, and
#'     the statistic is the largest, the chi-plot's own view with half a
#'     standard deviation added: a nonparametric combination of the four
#'     (Pesarin, 2001). Computed from the data and the replicates together,
#'     symmetrically, it keeps their exchangeability, so the p-value is exact
#'     as any permutation p-value is. The bonus of the chi-plot's view keeps
#'     most of its power against monotone dependence, which it alone sees
#'     best (see Level and power). The `estimate` is the strength itself.}
#'   \item{`"meansq"`}{\eqn{T = n \cdot \mathrm{mean}(\chi^2)}{T = n mean(chi^2)},
#'     about 1 for independent variables and large under dependence of
#'     either sign, anywhere in the data.}
#'   \item{`"mean"`}{\eqn{|\mathrm{mean}(\chi)|}{|mean(chi)|}, for
#'     monotone dependence: points above 0 for a positive relation, below
#'     for a negative one, the reading of the chi-plot Fisher and Switzer
#'     (1985) describe. It sees little of dependence without a sign.}
#'   \item{`"neighbour"`}{the larger mean chi of the two chi-plots of the
#'     responses of neighbours (the ranks of `y` at the k-th and (k + 1)-th
#'     smallest `x`, and the same with `x` and `y` swapped), the view of the
#'     strength that sees a function of any frequency, after Chatterjee's
#'     (2021) idea; for an oscillating or stepped relation.}
#'   \item{`"outside"`}{the share of kept points outside the Fisher and
#'     Switzer control band \eqn{\pm c / \sqrt{n}}{+/- c / sqrt(n)} of
#'     `level` (0.90, 0.95 or 0.99): the test of "too many points outside
#'     the band" that one does by eye. The band need not hold its level
#'     (see [chiplot_band()]): the null distribution of the share comes from
#'     the replicates, not from the band.}
#' }
#'
#' The null distribution comes from `B` replicates of the data under the
#' null hypothesis, each chi-plot computed by the same routine as
#' [chiplot()], and the p-value is \eqn{(1 + \#\{T_b \ge T\}) / (B + 1)}{(1
#' + #{T_b >= T}) / (B + 1)} (Phipson and Smyth, 2010). With
#' `null = "permute"` the replicates are random permutations of `y` against
#' `x`, and the p-value is exact, in the sense that it is at most alpha
#' with probability at most alpha under independence, for any `B`, also
#' for tied data, whose ties every permutation keeps. The smallest
#' possible p-value is 1 / (B + 1). `print()` adds the Monte Carlo standard
#' error of the p-value, \eqn{\sqrt{p (1 - p) / B}}{sqrt(p (1 - p) / B)}.
#'
#' When the chi-plot keeps no point (fewer than 5 observations, a tail
#' quadrant with only a handful of them, or a constant variable), the data
#' say nothing about dependence: the p-value is `NA`, with a warning that
#' says why.
#'
#' @section Serial data:
#' Permutations treat the observations as exchangeable. When `x` or `y` is
#' a time series (`ts`, `zoo` or `xts`), or the lag-1 autocorrelations of
#' the ranks of both are far from 0 (both beyond
#' \eqn{2.58 / \sqrt{n}}{2.58 / sqrt(n)}), the default null warns (class
#' `brenzel_warning_serial`) and names `null = "shift"`; `null = "permute"`
#' given explicitly says the permutations are meant, and does not warn. One exchangeable
#' series is enough for the permutation test to be exact, so the warning
#' asks for serial dependence in both. By simulation (20,000 pairs of
#' independent normal samples per n), both rank autocorrelations pass the
#' threshold in none of the pairs at n = 12, 20, 50 and 500 and in 1 in
#' 10,000 at n = 100; two independent AR(1)
#' series with coefficient 0.9 pass it in 40% of the pairs at n = 20 and in
#' over 99% from n = 50 on, with
#' coefficient 0.5 in 46% at n = 50 and 96% at n = 100. Rows merely sorted
#' by another variable (iris is sorted by species) also look serial; the
#' permutation test is right for them, and the warning can be ignored.
#' The default stays `"permute"` also for a `ts`: the shift null assumes
#' stationary series whose dependence dies out well within n, and it
#' cannot give a p-value below 1 / n; the choice is the user's, made with
#' the warning's reason in view.
#'
#' @section Time series: `null = "shift"`:
#' Permutations assume that the pairs are exchangeable. Two series that
#' each depend on their own past, such as daily returns with their
#' clusters of high and low volatility (GARCH effects), are not: a
#' permutation breaks those clusters, its chi-plots vary less than the
#' data's own, and the test rejects independent series too often. With
#' `null = "shift"` each replicate turns `y` round against `x` by a random
#' lag of 1 to n - 1 places (the values that fall off the end start again
#' at the beginning), which keeps the serial dependence of each series and
#' breaks only the link between them: the circular-shift or "toroidal
#' shift" test of spatial statistics and ecology (Lotwick and Silverman,
#' 1982; Harms et al., 2001). It assumes that each series is stationary and
#' that its dependence dies out over a span short next to n.
#'
#' The n shifts (with the one that moves nothing) form a group, and under
#' the null the statistic of each shift of the data is distributed as that
#' of the data. With `B >= n - 1` every one of the n - 1 shifts is used
#' once, `parameter` reports `B = n - 1`, and the p-value
#' \eqn{(1 + \#\{T_{lag} \ge T\}) / n}{(1 + #{T_lag >= T}) / n} is exact
#' and at least 1 / n; `print()` says so instead of giving a Monte Carlo
#' error. With fewer, B distinct lags are drawn without replacement, and
#' \eqn{(1 + \#\{T_b \ge T\}) / (B + 1)}{(1 + #{T_b >= T}) / (B + 1)} is
#' exact as for any subset of a finite group drawn without replacement
#' (Hemerik and Goeman, 2018). Lags drawn with replacement, as up to
#' version 0.3.1, let p fall to 1 / (B + 1) although only n - 1 shifts
#' exist. Measured by simulation on 1,000 pairs of independent AR(1)
#' series (coefficient 0.5) per n, alpha = 0.05 (standard errors in
#' brackets; processor AMD EPYC):
#'
#' | n | largest attainable level | `"meansq"`, every shift | the same, enumerated by hand | `"strength"`, every shift | lags drawn with replacement (B = 199, as up to 0.3.1) |
#' | --- | --- | --- | --- | --- | --- |
#' | 12 | 0.000 | 0.000 (0.000) | 0.000 (0.000) | 0.000 (0.000) | 0.090 (0.009) |
#' | 20 | 0.050 | 0.067 (0.008) | 0.067 (0.008) | 0.062 (0.008) | 0.086 (0.009) |
#' | 40 | 0.050 | 0.043 (0.006) | 0.043 (0.006) | 0.031 (0.005) | 0.059 (0.007) |
#'
#' At n = 12 the smallest p-value is 1/12, so no exact test can reject at
#' 0.05. At n = 20 the rate is 2 standard errors above 0.05: the group
#' argument holds exactly only when turning a series round does not change
#' its distribution, and a short AR(1) series joined end to start has a
#' break where they meet. The hand enumeration gives the same rate, so
#' this is the null, not the code; it fades with n. With a tail, the whole
#' series of complete pairs is shifted and
#' the tail taken again from the shifted pairs; `na.omit` drops incomplete
#' pairs before the shift, which closes the gaps in time they leave.
#'
#' Measured by simulation: rejection
#' rates at alpha = 0.05 on 900 pairs of independent GARCH(1, 1) series of
#' n = 1000 (omega = 0.01, alpha = 0.09, beta = 0.90, normal innovations;
#' B = 99; binomial standard error 0.007):
#'
#' | test | `null = "permute"` | `null = "shift"` |
#' | --- | --- | --- |
#' | whole chi-plot | 0.083 | 0.060 |
#' | lower tail | 0.091 | 0.056 |
#'
#' @section Parallel replicates and progress:
#' Each replicate draws from a random-number stream of its own (a
#' L'Ecuyer-CMRG substream) taken from the session's seed, so `set.seed()`
#' gives the same p-value under any `future::plan()`: sequential (the
#' default), several processes with
#' \preformatted{future::plan(future::multisession, workers = 2)}
#' or a batch scheduler through `future.batchtools`. The replicates are
#' spread over the workers only where that pays: a call times its first
#' replicates in the session and runs the rest as at most one future per
#' worker, each with enough work to repay its start-up, or in the session
#' when the work is small. Progress is reported through `progressr` (wrap
#' the call in `progressr::with_progress()`); a call expected to take more
#' than about 10 seconds tells an interactive session how long. See
#' [brenzel-parallel] for the options that set the number of futures, batch
#' schedulers and interrupts.
#'
#' @section Level and power:
#' Measured by simulation: rejection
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
#' @section Level of every test:
#' Measured by simulation on independent standard normal pairs, B = 199,
#' alpha = 0.05, 500 data sets per n (standard errors in brackets):
#'
#' | n | meansq | outside | mean | neighbour | strength | strength, shift | chimult |
#' | --- | --- | --- | --- | --- | --- | --- | --- |
#' |  30 | 0.050 (0.010) | 0.056 (0.010) | 0.044 (0.009) | 0.042 (0.009) | 0.048 (0.010) | 0.034 (0.008) | 0.058 (0.010) |
#' | 100 | 0.060 (0.011) | 0.048 (0.010) | 0.062 (0.011) | 0.052 (0.010) | 0.062 (0.011) | 0.056 (0.010) | 0.028 (0.007) |
#'
#' Every rate is within two standard errors of 0.05 but two. The shift
#' test at n = 30 uses each of the 29 shifts once, so its p-value is a
#' multiple of 1/30 and its largest level under 0.05 is 1/30 = 0.033. The
#' block test at n = 100 gave 0.028; rerun with 1,000 data sets it gave
#' 0.049 at n = 30 and 0.057 at n = 100.
#'
#' @section Power against other tests:
#' The power benchmark of the source repository (500 data sets per shape, n = 100,
#' alpha = 0.05, Monte Carlo standard errors in brackets) on the shapes of
#' Simon and Tibshirani's comment on MIC and three more: x uniform on (0, 1)
#' and y = f(x) + noise times sd(f(x)) times a standard normal e (linear x,
#' parabolic 4 (x - 1/2)^2, cubic, sin(4 pi x), sin(16 pi x), x^(1/4), a
#' step at 1/2); a circle of radius 1 with normal noise of sd `noise` in
#' both coordinates; an X (y = +/- x, x uniform on (-1, 1)); and y = x e +
#' noise e' (x, e, e' standard normal). The brenzel statistics, xi and MIC
#' depend on the ranks alone, so their null distribution was simulated
#' once for n = 100 (4,999 draws) and shared by all data sets; dCor used
#' 199 permutations per data set (`energy::dcor.test()`), Hoeffding's test
#' its own p-value (`Hmisc::hoeffd()`), Pearson, Spearman and Kendall
#' [stats::cor.test()]. Processor: AMD EPYC (Zen 5).
#'
#' | shape | noise | chiplot_test meansq | chiplot_test outside | chiplot_test mean | chiplot_test neighbour | chiplot_test strength | chimult_test | xi | MIC | Pearson | Spearman | Kendall | dCor | Hoeffding |
#' | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
#' | linear | 3 | 0.864 (0.015) | 0.854 (0.016) | 0.876 (0.015) | 0.308 (0.021) | 0.844 (0.016) | 0.880 (0.015) | 0.230 (0.019) | 0.400 (0.022) | 0.896 (0.014) | 0.892 (0.014) | 0.888 (0.014) | 0.882 (0.014) | 0.880 (0.015) |
#' | parabolic | 2 | 0.850 (0.016) | 0.812 (0.017) | 0.078 (0.012) | 0.498 (0.022) | 0.790 (0.018) | 0.622 (0.022) | 0.542 (0.022) | 0.538 (0.022) | 0.066 (0.011) | 0.076 (0.012) | 0.080 (0.012) | 0.658 (0.021) | 0.694 (0.021) |
#' | cubic | 1.6 | 0.860 (0.016) | 0.700 (0.020) | 0.286 (0.020) | 0.736 (0.020) | 0.836 (0.017) | 0.884 (0.014) | 0.766 (0.019) | 0.730 (0.020) | 0.208 (0.018) | 0.162 (0.016) | 0.154 (0.016) | 0.608 (0.022) | 0.562 (0.022) |
#' | sine, low frequency | 1.5 | 0.786 (0.018) | 0.770 (0.019) | 0.604 (0.022) | 0.862 (0.015) | 0.848 (0.016) | 0.484 (0.022) | 0.894 (0.014) | 0.852 (0.016) | 0.596 (0.022) | 0.598 (0.022) | 0.596 (0.022) | 0.746 (0.019) | 0.758 (0.019) |
#' | sine, high frequency | 1.4 | 0.108 (0.014) | 0.098 (0.013) | 0.092 (0.013) | 0.800 (0.018) | 0.604 (0.022) | 0.050 (0.010) | 0.832 (0.017) | 0.420 (0.022) | 0.088 (0.013) | 0.086 (0.013) | 0.088 (0.013) | 0.092 (0.013) | 0.100 (0.013) |
#' | x^(1/4) | 3 | 0.840 (0.016) | 0.816 (0.017) | 0.840 (0.016) | 0.252 (0.019) | 0.796 (0.018) | 0.868 (0.015) | 0.222 (0.019) | 0.308 (0.021) | 0.852 (0.016) | 0.828 (0.017) | 0.832 (0.017) | 0.810 (0.018) | 0.814 (0.017) |
#' | circle | 0.4 | 0.054 (0.010) | 0.052 (0.010) | 0.012 (0.005) | 0.068 (0.011) | 0.728 (0.020) | 0.020 (0.006) | 0.086 (0.013) | 0.092 (0.013) | 0.022 (0.007) | 0.032 (0.008) | 0.014 (0.005) | 0.072 (0.012) | 0.070 (0.011) |
#' | step | 2.6 | 0.876 (0.015) | 0.866 (0.015) | 0.870 (0.015) | 0.292 (0.020) | 0.844 (0.016) | 0.864 (0.015) | 0.288 (0.020) | 0.534 (0.022) | 0.920 (0.012) | 0.902 (0.013) | 0.898 (0.014) | 0.908 (0.013) | 0.904 (0.013) |
#' | X shape | 0.9 | 0.304 (0.021) | 0.218 (0.018) | 0.126 (0.015) | 0.082 (0.012) | 0.936 (0.011) | 0.456 (0.022) | 0.128 (0.015) | 0.076 (0.012) | 0.090 (0.013) | 0.086 (0.013) | 0.102 (0.014) | 0.150 (0.016) | 0.138 (0.015) |
#' | y = x e | 0.9 | 0.282 (0.020) | 0.210 (0.018) | 0.146 (0.016) | 0.076 (0.012) | 0.740 (0.020) | 0.596 (0.022) | 0.118 (0.014) | 0.060 (0.011) | 0.200 (0.018) | 0.090 (0.013) | 0.114 (0.014) | 0.276 (0.020) | 0.128 (0.015) |
#' | mean over shapes |  | 0.582 | 0.540 | 0.393 | 0.397 | 0.797 | 0.572 | 0.411 | 0.401 | 0.394 | 0.375 | 0.377 | 0.520 | 0.505 |
#'
#' The strength has the highest mean power (0.80, against 0.58 for
#' `"meansq"` and 0.52 for dCor) and alone sees the circle, the X and
#' y = x e; it gives up 0.05 to 0.08 to the best test on the linear,
#' parabolic, x^(1/4) and step shapes, and 0.23 to xi on the sine of eight
#' periods. No single test is first everywhere, and none of nine ways of
#' combining the views that were tried (Tippett's and Fisher's
#' combinations, weighted or not, over three to five views) came within
#' 0.05 of the best on every shape: a test that spreads its power over many
#' kinds of dependence gives some up on each. Hence the single-view
#' statistics, for when the kind is known (see Choosing a statistic).
#'
#' @section Choosing a statistic:
#' With no particular dependence in mind, keep the default `"strength"`.
#' When the kind of dependence to look for is known before the data are
#' seen, the statistic made for it is first, or within 0.05 of the first
#' test of all, on every shape of the power table:
#'
#' | dependence looked for | statistic | its power | best of all tests |
#' | --- | --- | --- | --- |
#' | monotone, linear | `"mean"` (or [chimult_test()]) | 0.876 (0.880) | Pearson 0.896 |
#' | monotone, x^(1/4) | `"mean"` (or [chimult_test()]) | 0.840 (0.868) | [chimult_test()] 0.868 |
#' | a step | `"meansq"` | 0.876 | Pearson 0.920 |
#' | U-shaped, cubic | `"meansq"` | 0.850, 0.860 | `"meansq"`; [chimult_test()] 0.884 |
#' | oscillating, of any frequency | `"neighbour"` | 0.862, 0.800 | xi 0.894, 0.832 |
#' | rings, X shapes, spread growing with x | `"strength"` | 0.728, 0.936, 0.740 | `"strength"` |
#'
#' Choosing the statistic after looking at the data, or trying several
#' and keeping the smallest p-value, does not hold the level: the default
#' exists so that one test sees all of these.
#'
#' @param x,y The two variables, as for [chiplot()]: two numeric vectors,
#'   or `x` a two-column matrix or data frame and `y` `NULL`. For
#'   `print()`, `x` is the result of `chiplot_test()`.
#' @param B The number of replicates (permutations or shifts): a whole
#'   number from 1 to 1,000,000 (see [brenzel-parallel]).
#' @param statistic `"strength"` (the default), `"meansq"`, `"mean"`,
#'   `"neighbour"` or `"outside"` (see Details, and Choosing a statistic).
#' @param level For `statistic = "outside"`, the level of the band: 0.90,
#'   0.95 or 0.99 (checked also for the other statistics).
#' @param tail `"none"`, or `"upper"` or `"lower"` to test the tail
#'   chi-plot of [chiplot()]: the observations beyond both medians. A
#'   permutation then stays inside the tail (independent variables stay
#'   independent within such a quadrant, which is a product of two sets);
#'   a shift is taken of the whole series (see the section on time series).
#' @param na.action What to do with incomplete pairs, as for [chiplot()];
#'   the default [stats::na.omit()] tests the complete pairs.
#' @param null How replicates under the null hypothesis are drawn:
#'   `"permute"` (the default) shuffles `y`, for independent observations
#'   (with a warning for serial data; see Serial data); `"shift"` turns `y`
#'   round against `x`, every lag once when `B >= n - 1`, for time series.
#' @return An object of class `c("chiplot_test", "htest")`, printed by R's
#'   method for tests followed by the Monte Carlo standard error of the
#'   p-value, with the elements of R's tests: `statistic`; `parameter`, the
#'   number of observations tested `n` and of replicates `B`; `p.value`
#'   (`NA` when the chi-plot keeps no point); `estimate`, the `strength` of
#'   the dependence on \eqn{[0, 1]}, as [chipairs()] reports it (0 for
#'   independent data, 1 for a perfect monotone relation; see there);
#'   `null.value` (strength 0); `alternative` (`"greater"`); `method`, the
#'   same for every data set tested with the same `statistic` and `null`;
#'   and `data.name`. Also `null`, the null draw used; `exact`, `TRUE` when
#'   every circular shift was used; and `replicates`, the statistic of each
#'   replicate. `broom::tidy()` turns it into one row.
#' @references
#' Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing
#' dependence. *Biometrika*, **72**, 253\enc{–}{--}265.
#' \doi{10.1093/biomet/72.2.253}
#'
#' Fisher, N. I. and Switzer, P. (2001). Graphical assessment of dependence:
#' is a picture worth 100 tests? *The American Statistician*, **55**,
#' 233\enc{–}{--}239.
#'
#' Phipson, B. and Smyth, G. K. (2010). Permutation p-values should never
#' be zero: calculating exact p-values when permutations are randomly
#' drawn. *Statistical Applications in Genetics and Molecular Biology*,
#' **9**(1), article 39. \doi{10.2202/1544-6115.1585}
#'
#' Lotwick, H. W. and Silverman, B. W. (1982). Methods for analysing
#' spatial processes of several types of points. *Journal of the Royal
#' Statistical Society, Series B*, **44**, 406\enc{–}{--}413.
#'
#' Hemerik, J. and Goeman, J. (2018). Exact testing with random
#' permutations. *TEST*, **27**, 811\enc{–}{--}825.
#' \doi{10.1007/s11749-017-0571-1}
#'
#' Chatterjee, S. (2021). A new coefficient of correlation. *Journal of the
#' American Statistical Association*, **116**, 2009\enc{–}{--}2022.
#' \doi{10.1080/01621459.2020.1758115}
#'
#' Azadkia, M. and Chatterjee, S. (2021). A simple measure of conditional
#' dependence. *The Annals of Statistics*, **49**, 3070\enc{–}{--}3102.
#' \doi{10.1214/21-AOS2073}
#'
#' Simon, N. and Tibshirani, R. (2014). Comment on "Detecting novel
#' associations in large data sets" by Reshef et al., Science Dec 16, 2011.
#' arXiv:1401.7645.
#'
#' Pesarin, F. (2001). *Multivariate Permutation Tests with Applications
#' in Biostatistics*. Wiley.
#'
#' Harms, K. E., Condit, R., Hubbell, S. P. and Foster, R. B. (2001).
#' Habitat associations of trees and shrubs in a 50-ha neotropical forest
#' plot. *Journal of Ecology*, **89**, 947\enc{–}{--}959.
#' @seealso [plot.chiplot_test()] for the null distribution against the
#'   observed statistic; [chiplot()], [chiplot_band()], [chimult_test()]
#'   for blocks of variables; [stats::cor.test()] for rank correlation
#'   tests.
#' @export
#' @examples
#' # Successive eruptions of Old Faithful depend on each other (a short
#' # one tends to follow a long one), so the null turns one series round
#' # against the other; with B >= n - 1 every shift is used once.
#' chiplot_test(faithful$eruptions, faithful$waiting, null = "shift")
#'
#' # iris is sorted by species, not serial: its rows are exchangeable, and
#' # permutations are meant.
#' set.seed(1)
#' chiplot_test(iris[c("Sepal.Length", "Sepal.Width")], B = 199,
#'              statistic = "outside", null = "permute")
#'
#' # A relation that rises and falls eight times, hidden in noise: the
#' # responses of neighbours in x are alike, which "neighbour" counts.
#' set.seed(3)
#' x <- runif(150)
#' y <- sin(16 * pi * x) + rnorm(150, sd = 0.8)
#' chiplot_test(x, y, statistic = "neighbour", B = 199)
#'
#' # Daily returns cluster in volatility: shift, do not permute.
#' returns <- diff(log(EuStockMarkets))
#' chiplot_test(returns[, "DAX"], returns[, "FTSE"], tail = "lower",
#'              null = "shift", B = 199)
chiplot_test <- function(x, ...) {
  UseMethod("chiplot_test")
}

#' @rdname chiplot_test
#' @export
chiplot_test.default <- function(x, y = NULL, B = 999,
                                 statistic = c("strength", "meansq", "mean",
                                               "neighbour", "outside"),
                                 level = 0.95, na.action = na.omit,
                                 tail = c("none", "upper", "lower"),
                                 null = c("permute", "shift"), ...) {
  call <- user_call("chiplot_test")
  chkDots(...)
  x_label <- data_label(substitute(x), "x")
  y_label <- data_label(substitute(y), "y")
  settings <- test_settings(B, statistic, level, tail, null, call)
  # An explicit null = "permute" is the user's choice, made knowing the
  # data; only the default warns about serial data.
  settings$warn_serial <- missing(null)
  settings$series <- series_arguments(x, y)
  whole <- chiplot_pair(x, y, x_label, y_label, na.action, call)
  data_name <- if (is.null(y)) x_label else paste(x_label, "and", y_label)
  chiplot_test_of_pair(whole, data_name, settings, call)
}

#' @rdname chiplot_test
#' @param formula A one-sided formula naming the two variables, `~ a + b`,
#'   as for [stats::cor.test()]; see [chiplot()].
#' @param data A data frame holding the variables of `formula`.
#' @param subset The rows of `data` to use, as for [chiplot()].
#' @export
chiplot_test.formula <- function(formula, data = NULL, subset,
                                 na.action = na.omit, B = 999,
                                 statistic = c("strength", "meansq", "mean",
                                               "neighbour", "outside"),
                                 level = 0.95,
                                 tail = c("none", "upper", "lower"),
                                 null = c("permute", "shift"), ...) {
  call <- user_call("chiplot_test")
  chkDots(...)
  settings <- test_settings(B, statistic, level, tail, null, call)
  # An explicit null = "permute" is the user's choice, made knowing the
  # data; only the default warns about serial data.
  settings$warn_serial <- missing(null)
  whole <- formula_pair(formula, data, substitute(subset), na.action,
                        chiplot_consequence, call)
  chiplot_test_of_pair(whole, paste(whole$names, collapse = " and "),
                       settings, call)
}

test_statistics <- c("strength", "meansq", "mean", "neighbour", "outside")

# The test's settings, checked before any data is read.
test_settings <- function(B, statistic, level, tail, null, call) {
  list(B = replicate_count(B, call),
       statistic = one_of(statistic, test_statistics, "statistic", call),
       level = test_level(level, call),
       tail = tail_choice(tail, call),
       null = one_of(null, c("permute", "shift"), "null", call))
}

# The test of a pair from variable_pair() or formula_pair().
chiplot_test_of_pair <- function(whole, data_name, settings, call) {
  B <- settings$B
  statistic <- settings$statistic
  level <- settings$level
  tail <- settings$tail
  null <- settings$null
  pair <- tail_of_pair(whole, tail, call)
  n <- length(pair$x)
  check_complete_pairs(n, call)
  if (null == "permute" && isTRUE(settings$warn_serial)) {
    warn_if_serial(whole, settings$series, call)
  }
  of_pair <- pair_test_statistic(statistic, level)
  observed <- of_pair(pair$x, pair$y)
  if (tail != "none") {
    data_name <- sprintf("%s, %s tail (%s)", data_name, tail,
                         tail_description(tail))
  }
  lags <- NULL
  if (!all(is.na(observed))) {
    # A permutation stays inside the tail (the quadrant is a product set,
    # so independent variables stay independent within it); a shift turns
    # the whole series round, and the tail is taken afresh from the shifted
    # pairs, since a tail is no stretch of time.
    if (null == "shift") lags <- shift_lags(length(whole$x), B)
    replicate <- if (null == "shift" && tail != "none") {
      chiplot_null_replicate(whole$x, whole$y, of_pair, null, tail, lags,
                             empty_statistic(statistic))
    } else {
      chiplot_reordered_replicate(
        reordered_test_statistic(statistic, level, pair$x, pair$y),
        length(pair$x), lags, empty_statistic(statistic))
    }
    replicates <- run_replicates(
      if (is.null(lags)) B else length(lags), replicate,
      seed = is.null(lags),
      what = sprintf("chiplot_test %s", null_noun(null)),
      work = as.double(length(whole$x))^2)
    if (statistic == "strength") {
      combined <- combined_statistics(observed, do.call(rbind, replicates))
      observed <- combined$observed
      replicates <- combined$replicates
    } else {
      replicates <- unlist(replicates)
    }
    p_value <- permutation_p_value(observed, replicates)
  } else {
    warn_brenzel(nothing_kept_reason(n, tail), call,
                 class = "brenzel_warning_nothing")
    observed <- NA_real_
    replicates <- numeric(0)
    p_value <- NA_real_
  }
  names(observed) <- statistic_label(statistic, level)
  new_chiplot_test(list(
    statistic = observed,
    parameter = c(n = n, B = if (is.null(lags)) B else length(lags)),
    p.value = p_value,
    estimate = c(strength = pair_strength(pair$x, pair$y)),
    null.value = c(strength = 0),
    alternative = "greater",
    method = chiplot_test_method(statistic, null),
    data.name = data_name,
    null = null,
    exact = !is.null(lags) && is_every_shift(lags, length(whole$x)),
    replicates = replicates))
}

statistic_label <- function(statistic, level) {
  switch(statistic,
         meansq = "n mean(chi^2)",
         mean = "|mean(chi)|",
         neighbour = "largest mean chi of neighbours",
         outside = sprintf("share outside %s%% band", format(100 * level)),
         strength = "largest standardised view")
}

# The name of the test, the same for every data set it is run on, so that
# rows of broom::tidy() line up; n is in 'parameter'.
chiplot_test_method <- function(statistic, null) {
  sprintf("Chi-plot %s test of independence (%s)",
          if (null == "shift") "circular-shift" else "permutation",
          switch(statistic,
                 meansq = "mean squared chi",
                 mean = "mean chi",
                 neighbour = "responses of neighbours",
                 outside = "points outside the Fisher-Switzer band",
                 strength = "strength: four chi-plot views combined"))
}

# The level of the band of the "outside" statistic: one of Fisher and
# Switzer's, checked whichever statistic is chosen, so that a mistyped
# level is caught and not silently ignored.
test_level <- function(level, call) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level)) {
    stop_for_call(
      "'level' must be a single level for the test: 0.90, 0.95 or 0.99.",
      call)
  }
  levels_among(level, as.numeric(names(fisher_switzer_constants)),
               "the levels for which Fisher and Switzer give the control band",
               call)
}

# Why a test has no p-value: its chi-plot kept no point.
nothing_kept_reason <- function(n, tail) {
  if (n <= 5L) {
    where <- if (tail == "none") {
      sprintf("'x' and 'y' have only %d complete pairs", n)
    } else {
      sprintf("The %s tail of 'x' and 'y' holds only %d observations", tail, n)
    }
    return(sprintf(paste(
      "%s, too few for the chi-plot to keep more than a point or two (none",
      "below 4 observations, at most one at 4 and 5), and here it keeps",
      "none, so the p-value is NA."), where))
  }
  sprintf(paste(
    "The chi-plot of %s keeps no point, so the test has nothing to go on",
    "and the p-value is NA."),
    if (tail == "none") "'x' and 'y'" else sprintf("the %s tail", tail))
}

null_noun <- function(null) {
  if (null == "shift") "circular shifts" else "permutations"
}

# The test statistic from the chi of the kept points of a chi-plot of n
# observations, as a function of chi and n (n varies between replicates
# when a shifted tail is taken afresh). A chi-plot without kept points
# shows no dependence: 0.
chiplot_test_statistic <- function(statistic, level) {
  if (statistic == "meansq") {
    function(chi, n) if (length(chi)) n * mean(chi * chi) else 0
  } else if (statistic == "mean") {
    function(chi, n) if (length(chi)) abs(mean(chi)) else 0
  } else {
    c <- unname(fisher_switzer_constants[match_level(
      level, as.numeric(names(fisher_switzer_constants)))])
    function(chi, n) if (length(chi)) mean(abs(chi) > c / sqrt(n)) else 0
  }
}

# The test statistic as a function of the pair (x, y), NA when its
# chi-plot keeps no point (then the data have no p-value, and a replicate
# counts with the value of no dependence, 0). For the strength, the values
# of its four views, combined with those of the replicates afterwards
# (combine_views()); a view without points is NA.
pair_test_statistic <- function(statistic, level) {
  if (statistic == "strength") return(view_test_values)
  if (statistic == "neighbour") return(neighbour_test_value)
  of_chiplot <- chiplot_test_statistic(statistic, level)
  function(x, y) {
    n <- length(x)
    if (n < 2L) return(NA_real_)
    chi <- .Call(C_chivals2, x, y)$chi
    if (!length(chi)) return(NA_real_)
    of_chiplot(chi, n)
  }
}

# The value a replicate without kept points counts with.
empty_statistic <- function(statistic) {
  if (statistic == "strength") rep(NA_real_, 4L) else 0
}

# One replicate under the null: `y` permuted against `x`, or turned round
# by the i-th of `lags`, and with a `tail` the tail of the moved pairs.
# Built here so that the function shipped to parallel workers carries only
# what it needs.
chiplot_null_replicate <- function(x, y, of_pair, null = "permute",
                                   tail = "none", lags = NULL, empty = 0) {
  # Forced here, so that the function carries values, not promises that
  # point back into the caller.
  force(x)
  force(y)
  force(of_pair)
  force(null)
  force(tail)
  force(lags)
  force(empty)
  function(i) {
    drawn <- if (is.null(lags)) null_draw(y, null) else shift_by(y, lags[i])
    value <- if (tail == "none") {
      of_pair(x, drawn)
    } else {
      rows <- tail_rows(x, drawn, tail)
      of_pair(x[rows], drawn[rows])
    }
    if (all(is.na(value))) empty else value
  }
}

# The test statistic of `x` against `y` reordered by `rows`, as
# pair_test_statistic() gives it for (x, y[rows]), bit for bit, with what
# is the same in every replicate (the band's limit, the ranks of the
# strength's views) computed once.
reordered_test_statistic <- function(statistic, level, x, y) {
  if (statistic == "strength") return(reordered_view_values(x, y))
  if (statistic == "neighbour") {
    return(function(rows) neighbour_test_value(x, y[rows]))
  }
  n <- length(x)
  if (n < 2L) return(function(rows) NA_real_)
  of_chi <- if (statistic == "meansq") {
    function(chi) n * mean.default(chi * chi)
  } else if (statistic == "mean") {
    function(chi) abs(mean.default(chi))
  } else {
    limit <- unname(fisher_switzer_constants[match_level(
      level, as.numeric(names(fisher_switzer_constants)))]) / sqrt(n)
    function(chi) mean.default(abs(chi) > limit)
  }
  function(rows) {
    chi <- .Call(C_chivals2, x, y[rows])$chi
    if (length(chi)) of_chi(chi) else NA_real_
  }
}

# One replicate under the null for a statistic of reordered rows: a
# permutation of the n rows of y (the same draw as null_draw()), or its
# turn by the i-th of `lags` (as shift_by()).
chiplot_reordered_replicate <- function(of_rows, n, lags = NULL, empty = 0) {
  force(of_rows)
  force(lags)
  force(empty)
  positions <- seq_len(n) - 1L
  function(i) {
    rows <- if (is.null(lags)) sample.int(n) else (positions + lags[i]) %% n + 1L
    value <- of_rows(rows)
    if (all(is.na(value))) empty else value
  }
}

# One permutation: `y` shuffled against `x`, for a statistic of chi alone.
chiplot_permutation <- function(x, y, of_chiplot) {
  force(x)
  force(y)
  force(of_chiplot)
  function(i) of_chiplot(.Call(C_chivals2, x, null_draw(y, "permute"))$chi)
}

# One draw of `y` under the null hypothesis: "permute" shuffles it, which
# makes every order equally likely and so suits independent observations;
# "shift" turns it round by a random lag of 1 to n - 1 places (a circular
# shift), which keeps the serial dependence within `y` while breaking any
# link with `x`. The tests draw their lags without replacement through
# shift_lags(); this single draw serves the K-plot and simulations.
null_draw <- function(y, null) {
  n <- length(y)
  if (null == "permute") return(y[sample.int(n)])
  shift_by(y, sample.int(n - 1L, 1L))
}

new_chiplot_test <- function(test) {
  test <- structure(test, class = c("chiplot_test", "htest"))
  validate_chiplot_test(test)
  test
}

# Says what is wrong with a test result that is not as chiplot_test() made
# it; returns `x` invisibly when it is sound.
validate_chiplot_test <- function(x, arg = "x", call = sys.call(-1L)) {
  problem <- test_problem(x)
  if (!is.null(problem)) {
    stop_damaged(arg, "chi-plot test", problem,
                 "chiplot_test() of the data makes a new one.", call)
  }
  invisible(x)
}

# What is wrong with the parts of a permutation test that print() reads,
# or NULL.
test_problem <- function(x) {
  if (!is.list(x)) return("it is not a list")
  statistic <- x[["statistic", exact = TRUE]]
  if (!is.numeric(statistic) || length(statistic) != 1L) {
    return("its element 'statistic' is not one number")
  }
  p <- x[["p.value"]]
  if (!is.numeric(p) || length(p) != 1L ||
      (!is.na(p) && (p <= 0 || p > 1))) {
    return("its element 'p.value' is not one number in (0, 1] or NA")
  }
  parameter <- x[["parameter"]]
  B <- if (is.numeric(parameter) && "B" %in% names(parameter)) {
    parameter[["B"]]
  }
  if (is.null(B) || !is_whole_number(B) || B < 1) {
    return("its element 'parameter' does not hold the number of replicates B, a whole number of at least 1")
  }
  if (!is.numeric(x[["replicates"]])) {
    return("its element 'replicates' is not numeric")
  }
  method <- x[["method"]]
  if (!is.character(method) || length(method) != 1L || is.na(method)) {
    return("its element 'method' is not one string")
  }
  null <- x[["null"]]
  if (!is.null(null) && !identical(null, "permute") && !identical(null, "shift")) {
    return("its element 'null' is not \"permute\" or \"shift\"")
  }
  NULL
}

#' @rdname chiplot_test
#' @param digits As for [print.htest()][stats::print.htest].
#' @param ... For the tests, unused (a warning names any argument given
#'   here); for `print()`, passed on to [print.htest()][stats::print.htest].
#' @export
print.chiplot_test <- function(x, digits = getOption("digits"), ...) {
  digits <- check_digits(digits, sys.call())
  validate_chiplot_test(x, "x", sys.call())
  NextMethod()
  cat(monte_carlo_note(x))
  invisible(x)
}

# The line print() adds under R's own printout of a Monte Carlo test: the
# standard error sqrt(p (1 - p) / B) of its p-value, which says how far
# another run with another seed might move it.
monte_carlo_note <- function(x) {
  p <- x$p.value
  B <- x$parameter[["B"]]
  if (is.na(p)) return("")
  if (isTRUE(x$exact)) {
    return(sprintf("Exact p-value: every one of the %d circular shifts was used\n\n",
                   as.integer(B)))
  }
  sprintf("Monte Carlo standard error of the p-value: %s (B = %d)\n\n",
          format(sqrt(p * (1 - p) / B), digits = 2), as.integer(B))
}
