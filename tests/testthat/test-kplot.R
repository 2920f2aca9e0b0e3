# H_i counted the plain way, one row at a time: a comparison with NA fails.
plain_shares <- function(x, y) {
  n <- length(x)
  vapply(seq_len(n), function(i) {
    below <- x[-i] <= x[i] & y[-i] <= y[i]
    sum(below & !is.na(below)) / (n - 1)
  }, 0)
}

# W(i:n) by integrate() in the original variable w, split at the Beta
# quantiles so that the peak of the integrand is not missed.
integrated_W <- function(n) {
  vapply(seq_len(n), function(i) {
    f <- function(w) w * (-log(w)) * dbeta(w - w * log(w), i, n + 1 - i)
    cuts <- brenzel:::kendall_K0_inverse(qbeta(c(1e-12, 0.5, 1 - 1e-12), i,
                                               n + 1 - i))
    edges <- unique(c(0, cuts, 1))
    sum(vapply(seq_len(length(edges) - 1L), function(k)
      integrate(f, edges[k], edges[k + 1L], rel.tol = 1e-12, abs.tol = 1e-15,
                subdivisions = 1000L)$value, 0))
  }, 0)
}

test_that("H is the plain count on the data with ties broken at random, rows mapped back", {
  x <- c(1, 2, 2, NA, 5, 3, 3, 0, 2, 4)
  y <- c(2, 2, 1, 4, NA, 3, 1, 0, 2, NaN)
  complete <- which(!is.na(x) & !is.na(y))
  set.seed(7)
  expect_warning(kp <- kplot(x, y), paste(
    "^'x' has 3 tied values and 'y' 3; the ties were broken at random, as W",
    "assumes continuous data \\(set.seed\\(\\) makes the result reproducible;",
    "ties = \"random\" says so without this warning\\)\\.$"), class = "brenzel_warning_ties")
  # Saying ties = "random" silences it, and changes nothing else.
  set.seed(7)
  expect_no_warning(quiet <- kplot(x, y, ties = "random"))
  expect_identical(quiet, kp)
  expect_s3_class(kp, c("kplot", "data.frame"), exact = TRUE)
  expect_named(kp, c("index", "W", "H"))
  set.seed(7)
  H <- plain_shares(rank(x[complete], ties.method = "random"),
                    rank(y[complete], ties.method = "random"))
  expect_identical(kp$H, sort(H))
  # Each H belongs to its row; equal H stay in row order.
  expect_identical(kp$index, complete[order(H)])
  expect_identical(attr(kp, "n", exact = TRUE), length(complete))
  expect_identical(attr(kp, "rows", exact = TRUE), length(x))
  expect_identical(attr(kp, "ties", exact = TRUE), c(x = 3L, y = 3L))

  # na.pass: every row stays, and a missing value counts nowhere.
  set.seed(7)
  kept <- suppressWarnings(kplot(x, y, na.action = na.pass))
  set.seed(7)
  H_all <- plain_shares(rank(x, na.last = "keep", ties.method = "random"),
                        rank(y, na.last = "keep", ties.method = "random"))
  expect_identical(kept$H, sort(H_all))
  expect_identical(kept$index, order(H_all))
  expect_identical(kept$H[kept$index %in% c(4L, 5L, 10L)], c(0, 0, 0))
  set.seed(7)
  expect_identical(suppressWarnings(kplot(x, y, na.action = "na.exclude")), kp)
  expect_error(kplot(x, y, na.action = na.fail), "missing values")

  # Variables without ties count as they are, missing values too.
  x <- c(0.5, NA, 0.1, 0.9, 0.3, 0.7)
  y <- c(2, 1, NaN, 5, 4, 0)
  expect_silent(untied <- kplot(x, y, na.action = na.pass))
  expect_identical(untied$H, sort(plain_shares(x, y)))
  expect_identical(untied$index, order(plain_shares(x, y)))
})

test_that("broken ties put H where W expects it, and untied data draw no random numbers", {
  # Counting <= over ties put these points above the diagonal (mean H
  # 0.394) although Kendall's tau is -0.51.
  set.seed(1)
  expect_warning(kp <- kplot(mtcars$cyl, mtcars$gear),
                 "^'x' has 29 tied values and 'y' 29;")
  expect_lt(mean(kp$H), mean(kp$W))
  # Independent three-level variables: H - W averages out near 0 (it was
  # +0.19 with ties counted).
  set.seed(2)
  gaps <- replicate(20L, {
    kp <- suppressWarnings(kplot(sample(3, 60, TRUE), sample(3, 60, TRUE)))
    mean(kp$H - kp$W)
  })
  expect_lt(abs(mean(gaps)), 0.02)
  # Only the tied variable is named; columns of a data frame by name.
  expect_warning(kplot(data.frame(a = c(1, 1, 2, 3), b = 1:4)),
                 "^column 'a' of 'x' has 1 tied value; the ties")
  set.seed(4)
  before <- .Random.seed
  expect_silent(kp <- kplot(c(0.1, 0.2, 0.3, 0.4, 0.5), 5:1))
  expect_identical(.Random.seed, before)
  expect_identical(kp$H, rep(0, 5))
})

test_that("the joint count is the plain count at every size its blocks split", {
  # Sizes below, at and above powers of two, odd splits and tiny n; ties in
  # both variables, and missing values that count nowhere. Up to 16 rows
  # only the bit masks count; from 17 on, halving steps come first.
  set.seed(5)
  for (n in c(1L, 2L, 3L, 5L, 7L, 13L, 15L, 16L, 17L, 31L, 32L, 33L, 63L,
              64L, 65L, 255L, 256L, 257L, 1025L)) {
    x <- sample(max(1L, n %/% 3L), n, replace = TRUE)
    y <- sample(n, n, replace = TRUE)
    x[sample(n, n %/% 7L)] <- NaN
    y[sample(n, n %/% 9L)] <- NA
    expect_identical(brenzel:::kendall_shares(x, y), plain_shares(x, y),
                     label = sprintf("shares at n = %d", n))
    # The double-precision path for more than 2^30 rows, on the same data.
    expect_identical(brenzel:::at_most_before(y, wide = TRUE),
                     as.double(brenzel:::at_most_before(y)),
                     label = sprintf("n = %d", n))
  }
  # Past 2^16 rows the top digits go to order() as logicals: sorted and
  # reversed data give every count, and a shuffle agrees with the doubles.
  n <- 70000L
  expect_identical(brenzel:::at_most_before(seq_len(n)), seq_len(n))
  expect_identical(brenzel:::at_most_before(rev(seq_len(n))), rep(1L, n))
  a <- sample(n)
  expect_identical(as.double(brenzel:::at_most_before(a)),
                   brenzel:::at_most_before(a, wide = TRUE))
})

test_that("perfect dependence gives the bounds of the plot", {
  # kplot() returns visibly, so that it prints at the console.
  expect_true(withVisible(kplot(1:3, c(2, 1, 3)))$visible)
  n <- 50
  positive <- kplot(1:n, (1:n)^3)
  expect_identical(positive$H, (0:(n - 1)) / (n - 1))
  expect_identical(kplot(1:n, -(1:n))$H, rep(0, n))
  # A data frame names the variables; the two forms agree.
  set.seed(1)
  pair <- suppressWarnings(kplot(faithful))
  expect_identical(attr(pair, "varnames"), c("eruptions", "waiting"))
  set.seed(1)
  expect_identical(as.data.frame(pair)$H,
                   suppressWarnings(kplot(faithful$eruptions, faithful$waiting))$H)
})

test_that("W matches integration in the original variable", {
  for (n in c(5L, 20L, 200L)) {
    error <- max(abs(kplot(seq_len(n), seq_len(n))$W - integrated_W(n)))
    expect_lt(error, 1e-10, label = sprintf("W error at n = %d", n))
  }
  # Above n = 1000 the expansion with an integrated top end.
  n <- 2000L
  error <- max(abs(brenzel:::kendall_expected(n) -
                     brenzel:::kendall_expected_quadrature(seq_len(n), n)))
  expect_lt(error, 1e-5)
  # The expectation of H under independence is 1/4 at every n.
  expect_equal(mean(brenzel:::kendall_expected(7L)), 0.25, tolerance = 1e-12)
})

test_that("K0 and its inverse undo each other across the range", {
  u <- c(1e-300, 1e-12, 0.001, 0.25, 0.5, 0.9, 1 - 1e-9, 1)
  w <- brenzel:::kendall_K0_inverse(u)
  expect_equal(brenzel:::kendall_K0(w), u, tolerance = 1e-13)
  expect_identical(brenzel:::kendall_K0_inverse(c(0, 1)), c(0, 1))
})

test_that("the plot draws the diagonal, K0, zero and the envelope", {
  reference <- brenzel:::kplot_reference(5L)
  w <- c(0, 1, 4, 9, 16) / 16
  expect_identical(reference$W, w)
  expect_identical(reference$independence, w)
  expect_identical(reference$positive, c(0, w[-1] - w[-1] * log(w[-1])))
  expect_identical(reference$negative, rep(0, 5))

  set.seed(1)
  kp <- suppressWarnings(kplot(faithful, envelope = TRUE, B = 19L))
  labels <- brenzel:::kplot_labels(kp)
  expect_identical(labels$note, "eruptions and waiting, n = 272")
  expect_identical(labels$envelope,
                   "pointwise 95% envelope under independence (B = 19)")
  expect_draws_invisibly(list(function() plot(kp),
                              function() plot(kp, col = faithful$eruptions > 3)),
                         c("kplot", "data.frame"))
  expect_s3_class(kp[1:3, ], "data.frame", exact = TRUE)

  skip_if_not_installed("ggplot2")
  drawn <- ggplot2::autoplot(kp) + ggplot2::aes(colour = index)
  expect_s3_class(drawn, "ggplot")
  expect_named(drawn$data, c("index", "W", "H", "lower", "upper"))
  built <- ggplot2::ggplot_build(drawn)
  ribbon <- built$data[[1]]
  expect_identical(ribbon$ymin, kp$lower)
  expect_identical(ribbon$ymax, kp$upper)
  on_top <- built$data[[5]]
  expect_identical(on_top$x, kp$W)
  expect_identical(on_top$y, kp$H)
  # The user's colour mapping reaches the points.
  expect_gt(length(unique(on_top$colour)), 100L)
  # The reference curves span whatever range is shown: the diagonal and
  # H = 0 as lines across the panel, K0 evaluated over the range.
  expect_identical(built$data[[2]]$slope, 1)
  expect_identical(built$data[[4]]$yintercept, 0)
  curve <- built$data[[3]]
  expect_equal(curve$y, brenzel:::kendall_K0(curve$x))
})

test_that("print shows the ties, the envelope and the rows asked for", {
  set.seed(1)
  kp <- suppressWarnings(kplot(mtcars$cyl, mtcars$gear, envelope = TRUE,
                               B = 19L))
  expect_output(print(kp, rows = 2), paste0(
    "K-plot of mtcars\\$cyl and mtcars\\$gear: 32 observations\n.*",
    "ties broken at random: 29 tied values in mtcars\\$cyl, 29 in mtcars\\$gear\n.*",
    "pointwise 95% envelope under independence \\(19 permutations\\): [0-9]+ points .* outside\n.*",
    "index +W +H +lower +upper\n.*\\.\\.\\. 30 more rows; as.data.frame\\(\\) gives them all"))
  expect_error(print(kp, rows = -1), "'rows' must be one whole number")
})

test_that("the envelope comes from permutations, reproducibly under any plan", {
  x <- c(0.61, 0.12, 0.93, 0.35, 0.48, 0.27, 0.84, 0.05, 0.72, 0.56)
  y <- c(0.3, 0.8, 0.1, 0.9, 0.4, 0.7, 0.2, 0.6, 0.5, 0.05)
  set.seed(11)
  kp <- kplot(x, y, envelope = TRUE, B = 39L)
  expect_named(kp, c("index", "W", "H", "lower", "upper"))
  expect_identical(attr(kp, "B", exact = TRUE), 39L)
  expect_true(all(kp$lower <= kp$upper))
  # Perfect positive dependence leaves the envelope of independence.
  positive <- kplot(1:30, 1:30, envelope = TRUE, B = 39L)
  expect_gt(sum(positive$H > positive$upper), 15)
  set.seed(11)
  again <- with_two_workers(kplot(x, y, envelope = TRUE, B = 39L))
  expect_identical(again, kp)
  # Large n: the replicates keep the ends and an even spread.
  at <- brenzel:::envelope_ranks(5000L, 1000L)
  expect_identical(length(at), 1000L)
  expect_true(all(c(1:100, 4901:5000) %in% at))
  expect_identical(brenzel:::envelope_ranks(20L, 1000L), 1:20)
})

test_that("bad input is refused with a message naming the argument", {
  cases <- list(
    list(quote(kplot(1:3, 1:4)),
         "'x' and 'y' must have the same length; they have 3 and 4 values."),
    list(quote(kplot(c(1, NA, 3), c(1, 2, NA))),
         "'x' and 'y' must have at least two complete observations for a K-plot; they have 1."),
    list(quote(kplot(letters, 1:26)),
         "'x' must be a numeric vector, not a character vector."),
    list(quote(kplot(iris[1:3])),
         "'x' must have exactly two columns when 'y' is not given; this data frame has 3."),
    list(quote(kplot(1:3, 1:3, na.action = 1)),
         "'na.action' must be a function such as na.omit, or its name, not a numeric vector.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
  for (case in list(
    list(quote(kplot(1:3, 1:3, envelope = "yes")), "'envelope' must be TRUE or FALSE."),
    list(quote(kplot(1:3, 1:3, envelope = TRUE, B = 0)), "'B' must be a whole number of at least 1."),
    list(quote(kplot(1:3, 1:3, envelope = TRUE, level = c(0.9, 0.95))),
         "'level' must be one number between 0 and 1, such as 0.95."))) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("methods refuse a damaged K-plot with one message", {
  kp <- kplot(c(0.3, 0.1, 0.4, 0.2), c(1, 3, 2, 4))
  damaged <- list(
    list(kp[c("index", "W")], "it has no column 'H'"),
    list(structure(kp, n = 7L), "its attribute 'n' is not its number of rows"),
    list(structure(kp, varnames = NULL), "its attribute 'varnames' does not hold two names"),
    list(local({k <- kp; k$H[1] <- 2; k}), "its columns 'W' and 'H' are not sorted increasingly"),
    list(local({k <- kp; k$W[2] <- NA; k}), "its columns 'W' and 'H' have missing values"),
    list(local({k <- kp; k$H[4] <- 1.5; k}), "its columns 'W' and 'H' do not lie between 0 and 1"),
    list(local({k <- kp; k$lower <- k$H; k}),
         "it has only one of the envelope columns 'lower' and 'upper'"))
  damaged[[1]][[1]] <- structure(damaged[[1]][[1]], class = c("kplot", "data.frame"))
  for (case in damaged) {
    for (method in list(plot, `[`)) {
      expect_error(method(case[[1]]), paste0(
        "'x' is not a valid K-plot: ", case[[2]],
        ". kplot() of the data makes a new one."), fixed = TRUE)
    }
    # print() shows the data, saying what they no longer are.
    expect_output(print(case[[1]]), paste0(
      "<no longer a K-plot: ", case[[2]], "; shown as a data frame>"),
      fixed = TRUE)
  }
  skip_if_not_installed("ggplot2")
  expect_error(ggplot2::autoplot(damaged[[2]][[1]]),
               "'object' is not a valid K-plot: its attribute 'n'", fixed = TRUE)
})

test_that("the formula method is the default method on the named columns", {
  data <- data.frame(a = c(0.3, 0.1, NA, 0.4, 0.2, 0.5, 0.9),
                     b = c(2, 1, 5, 4, 3, 3, 0.5))
  set.seed(8)
  by_formula <- kplot(~ a + b, data = data, envelope = TRUE, B = 9L)
  set.seed(8)
  by_default <- kplot(data$a, data$b, envelope = TRUE, B = 9L)
  attr(by_default, "varnames") <- c("a", "b")
  expect_identical(by_formula, by_default)
  # subset picks rows of data; index still counts them, and ties are named
  # by their terms.
  expect_warning(part <- kplot(~ a + b, data, subset = a > 0.15),
                 "^'b' has 1 tied value; the ties were broken at random")
  expect_identical(sort(part$index), c(1L, 4L, 5L, 6L, 7L))
  expect_identical(attr(part, "rows", exact = TRUE), 7L)
  expect_error(kplot(~ a + zz, data), "'formula' names 'zz'", fixed = TRUE)
})
