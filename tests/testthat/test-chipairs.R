# The strength of a pair as chipairs() defines it, from plain R: the
# largest standardised excess of mean(chi^2) over its null mean among the
# chi-plot, the chi-plot of the distances of the ranks from the middle rank,
# and the chi-plots of the responses of neighbours in both directions.
view_excess_by_hand <- function(x, y) {
  n <- length(x)
  rx <- rank(x)
  ry <- rank(y)
  middle <- (n + 1) / 2
  m0 <- c(1 + 1.928 / n + 4.080 / n^2, 1.0032 + 1.913 / n + 4.367 / n^2,
          rep(1.0015 + 2.408 / n + 15.290 / n^2, 2)) / n
  neighbours <- function(a, b) {
    along <- b[order(a)]
    chiplot(along[-n], along[-1])$chi
  }
  chis <- list(chiplot(x, y)$chi,
               chiplot(abs(rx - middle), abs(ry - middle))$chi,
               neighbours(rx, ry), neighbours(ry, rx))
  mapply(function(chi, m) (mean(chi^2) - m) / (1 - m), chis, m0)
}
strength_by_hand <- function(x, y) sqrt(max(0, view_excess_by_hand(x, y)))
# The values the strength test reads from the views: mean chi^2 of the
# chi-plot and of the distances, mean chi of the two neighbour views.
test_values_by_hand <- function(x, y) {
  n <- length(x)
  rx <- rank(x)
  ry <- rank(y)
  middle <- (n + 1) / 2
  neighbours <- function(a, b) {
    along <- b[order(a)]
    mean(chiplot(along[-n], along[-1])$chi)
  }
  c(mean(chiplot(x, y)$chi^2),
    mean(chiplot(abs(rx - middle), abs(ry - middle))$chi^2),
    neighbours(rx, ry), neighbours(ry, rx))
}
# Their combination over the data (first row) and the replicates: each
# view standardised over the rows (the first two after a log), the
# chi-plot's own view with 0.5 added, and the largest of the four.
combine_by_hand <- function(values) {
  values[, 1:2] <- log(values[, 1:2])
  z <- scale(values)
  z[, 1] <- z[, 1] + 0.5
  apply(z, 1, max)
}

test_that("chipairs() holds the chi-plot of every pair, as chiplot() gives it", {
  cp <- chipairs(iris[1:4], band = "fisher-switzer")
  expect_s3_class(cp, "chipairs", exact = TRUE)
  expect_length(cp$chiplots, 6L)
  expect_identical(cp$summary$x, c(rep("Sepal.Length", 3), rep("Sepal.Width", 2),
                                   "Petal.Length"))
  for (p in seq_len(6)) {
    pair <- c(cp$summary$x[p], cp$summary$y[p])
    expected <- chiplot(iris[pair])
    got <- cp$chiplots[[paste(pair, collapse = " ~ ")]]
    expect_identical(as.data.frame(got), as.data.frame(expected))
    expect_identical(attr(got, "n"), 150L)
    expect_identical(attr(got, "varnames"), pair)
    expect_identical(cp$summary$mean_chi[p], mean(expected$chi))
    limit <- 1.78 / sqrt(150)
    expect_identical(cp$summary$limit[p], limit)
    expect_identical(cp$summary$outside[p],
                     sum(abs(expected$chi) > limit) / nrow(expected))
    expect_equal(cp$summary$strength[p],
                 strength_by_hand(iris[[pair[1]]], iris[[pair[2]]]),
                 tolerance = 1e-12)
  }
  # A matrix gives the same pairs.
  expect_identical(chipairs(as.matrix(iris[1:4]), band = "fisher-switzer")$summary,
                   cp$summary)
})

test_that("the strength is 1 for perfect dependence, 0 without kept points, signed by direction", {
  x <- c(3, 1, 4, 1.5, 9, 2, 6, 5, 3.5, 8)
  cp <- chipairs(data.frame(x, up = x^3, down = -x))
  s <- cp$summary
  # chi is 1 up to the rounding of the kernel's division.
  expect_equal(s$strength, c(1, 1, 1), tolerance = 1e-12)
  expect_identical(s$direction, c("positive", "negative", "negative"))
  # Three rows keep no point: no strength, no direction.
  few <- chipairs(data.frame(a = 1:3, b = c(2, 1, 3)))$summary
  expect_identical(few$strength, NA_real_)
  expect_identical(few$direction, "none")
})

test_that("a parabola comes first and has no sign; the heat map scale is fixed", {
  set.seed(2)
  x <- rnorm(60)
  planted <- data.frame(x, parabola = x^2 + 0.1 * rnorm(60),
                        line = 0.3 * x + rnorm(60), noise = rnorm(60))
  cp <- chipairs(planted)
  first <- cp$summary[brenzel:::pairs_order(cp$summary)[1], ]
  expect_identical(c(first$x, first$y, first$direction),
                   c("x", "parabola", "none"))
  expect_output(print(cp, rows = 1), "ordered by strength.*\n +x +parabola")
  map <- brenzel:::chipairs_heatmap(cp)
  expect_identical(map$limits, c(0, 1))
  # The colour of a strength depends on the strength alone, never on the
  # strongest pair of the data.
  weak <- chipairs(data.frame(a = x, b = rnorm(60), c = rnorm(60)))
  expect_identical(brenzel:::chipairs_heatmap(weak)$limits, c(0, 1))
  expect_identical(brenzel:::strength_colours(c(0, 1, 1, 1),
                                              c("none", "positive", "negative", "none")),
                   c("#F7F7F7", "#B2182B", "#2166AC", "#404040"))
  expect_identical(map$colours["x", "parabola"],
                   brenzel:::strength_colours(first$strength, "none"))
})

test_that("pairs use their complete rows, with rows mapped back", {
  cp <- chipairs(airquality[c("Ozone", "Solar.R", "Temp")])
  both <- complete.cases(airquality[c("Ozone", "Solar.R")])
  expect_identical(cp$summary$n, c(sum(both), sum(!is.na(airquality$Ozone)),
                                   sum(!is.na(airquality$Solar.R))))
  got <- cp$chiplots[["Ozone ~ Solar.R"]]
  rows <- which(both)
  expected <- chiplot(airquality$Ozone[rows], airquality$Solar.R[rows])
  expect_identical(got$index, rows[expected$index])
  expect_identical(got$chi, expected$chi)
})

test_that("a band object serves the pairs of its n, and says so for the others", {
  set.seed(1)
  band <- chiplot_band(99, B = 20)
  d <- data.frame(a = rnorm(99), b = rnorm(99))
  s <- chipairs(d, band = band)$summary
  expect_identical(s$limit, band$limit)
  expect_identical(s$outside, mean(abs(chiplot(d)$chi) > band$limit))
  d$c <- c(NA, rnorm(98))
  expect_warning(s <- chipairs(d, band = band)$summary,
                 "simulated for n = 99 observations; 2 pairs with n = 98 get no band",
                 fixed = TRUE)
  expect_identical(is.na(s$outside), c(FALSE, TRUE, TRUE))
  expect_error(chipairs(d[-2, ], band = band),
               "'band' was simulated for n = 99 observations, but the pairs have n = 97 and 98; use chiplot_band(97)",
               fixed = TRUE)
})

test_that("a replicate of a pair's own test is the views of the reordered pair, pair after pair", {
  # The replicates keep the ranks of the pair they are on and build them
  # again when the pair changes, also back to an earlier one (a worker's
  # replicates need not follow each other).
  columns <- list(a = c(1, 2, 2, 3, 5, 4, 6, 8, 7, 9),
                  b = c(3, 1, 2, 2, 5, 6, 4, 9, 8, 7), c = c(10:2, 4))
  pairs <- list(x = c("a", "a", "b"), y = c("b", "c", "c"),
                rows = list(NULL, 2:9, NULL))
  permuted <- brenzel:::pair_permutation(columns, pairs, 3L)
  pair_of <- c(1L, 1L, 2L, 3L, 3L, 1L)
  lag_of <- c(1L, 9L, 3L, 2L, 5L, 4L)
  shifted <- brenzel:::pair_shift(columns, pairs, pair_of, lag_of)
  for (i in c(1:9, 2L, 8L)) {
    v <- brenzel:::pair_variables(columns, pairs, (i - 1L) %/% 3L + 1L)
    set.seed(i)
    expected <- brenzel:::view_test_values(v$x, v$y[sample.int(length(v$y))])
    set.seed(i)
    expect_identical(permuted(i), expected)
  }
  for (i in seq_along(pair_of)) {
    v <- brenzel:::pair_variables(columns, pairs, pair_of[i])
    expect_identical(shifted(i), brenzel:::view_test_values(
      v$x, brenzel:::shift_by(v$y, lag_of[i])))
  }
})

test_that("the tests of tied pairs give each permutation its own stream, the same on any plan", {
  set.seed(1)
  cp <- suppressWarnings(chipairs(iris[1:3], test = TRUE, B = 19))
  expect_true(all(cp$summary$p_value * 20 == round(cp$summary$p_value * 20)))
  expect_output(print(cp), "3 pairs with ties: 19 permutations each")
  set.seed(3)
  shifted <- suppressWarnings(chipairs(iris[1:3], test = TRUE, B = 19,
                                       null = "shift"))$summary
  expect_output(print(suppressWarnings(
    chipairs(iris[1:3], test = TRUE, B = 5, null = "shift"))),
    "3 pairs: 5 circular shifts each")
  with_two_workers({
    set.seed(1)
    expect_identical(suppressWarnings(chipairs(iris[1:3], test = TRUE,
                                               B = 19))$summary,
                     cp$summary)
    set.seed(3)
    expect_identical(suppressWarnings(chipairs(iris[1:3], test = TRUE, B = 19,
                                               null = "shift"))$summary,
                     shifted)
  })
  # Permutation b of pair k is replicate (k - 1) * 19 + b of the runner.
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]), add = TRUE)
  set.seed(1)
  streams <- brenzel:::run_replicates(3L * 19L, function(i) .Random.seed)
  pairs <- list(c(1, 2), c(1, 3), c(2, 3))
  for (k in 1:3) {
    x <- iris[[pairs[[k]][1]]]
    y <- iris[[pairs[[k]][2]]]
    permuted <- t(vapply(1:19, function(b) {
      assign(".Random.seed", streams[[(k - 1) * 19 + b]], envir = globalenv())
      test_values_by_hand(x, y[sample.int(150)])
    }, numeric(4)))
    combined <- combine_by_hand(rbind(test_values_by_hand(x, y), permuted))
    expect_equal(cp$tests$statistic[k], combined[1], tolerance = 1e-10)
    expect_identical(cp$summary$p_value[k],
                     (1 + sum(combined[-1] >= combined[1] - 1e-8)) / 20)
  }
  expect_identical(cp$summary$p_holm, p.adjust(cp$summary$p_value, "holm"))
})

test_that("a pair whose chi-plot keeps no point has no p-value", {
  # b and c share 6 complete rows, whose chi-plot keeps none.
  d <- data.frame(a = c(1:4, NA, NA, 7:10), b = c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3),
                  c = c(NA, NA, NA, NA, 1:6))
  set.seed(1)
  summary <- chipairs(d, test = TRUE, B = 9)$summary
  blocked <- summary$x == "b" & summary$y == "c"
  expect_identical(summary$kept[blocked], 0L)
  expect_true(is.na(summary$p_value[blocked]))
  expect_false(anyNA(summary$p_value[!blocked]))
})

test_that("the matrix layout and the heat map are the right panels and values", {
  layout <- brenzel:::chipairs_layout(c("a", "b", "c"))
  expect_identical(layout$kind, c("name", "scatter", "scatter",
                                  "chiplot", "name", "scatter",
                                  "chiplot", "chiplot", "name"))
  expect_identical(layout$pair[layout$row == 3 & layout$col == 2], "b ~ c")
  # Above the diagonal: column variable across, row variable up.
  expect_identical(unlist(layout[2, c("x", "y")], use.names = FALSE), c("b", "a"))

  cp <- chipairs(iris[1:4])
  map <- brenzel:::chipairs_heatmap(cp)
  # Petal length and width and sepal length go together; sepal width last
  # or first, never between them.
  expect_true(map$order[1] == "Sepal.Width" || map$order[4] == "Sepal.Width")
  expect_identical(map$strength["Petal.Length", "Petal.Width"],
                   cp$summary$strength[6])

  expect_draws_invisibly(list(function() plot(cp),
                              function() plot(cp, type = "heatmap"),
                              function() plot(chipairs(mtcars))),
                         "chipairs")
  skip_if_not_installed("ggplot2")
  for (type in c("matrix", "heatmap")) {
    drawn <- ggplot2::autoplot(cp, type = type)
    expect_s3_class(drawn, "ggplot")
    expect_silent(ggplot2::ggplot_build(drawn))
  }
  # The theme is the user's: the heat map sets only its axis text.
  expect_identical(names(ggplot2::autoplot(cp, type = "heatmap")$theme),
                   "axis.text.x")
  expect_setequal(names(ggplot2::autoplot(cp, type = "matrix")$theme),
                  c("axis.text", "strip.text"))
  cells <- ggplot2::autoplot(cp, type = "heatmap")$data
  expect_setequal(levels(cells$across), names(iris)[1:4])
})

test_that("methods refuse a damaged object and print() checks 'rows'", {
  cp <- chipairs(swiss[1:4])
  expect_error(print(cp, rows = -2), "'rows' must be one whole number",
               fixed = TRUE)
  damaged <- cp
  damaged$summary$strength <- NULL
  for (method in list(print, plot)) {
    expect_error(method(damaged),
                 "^'x' is not a valid chi-plot matrix[^:]*: its summary has no column 'strength'\\. chipairs\\(\\) of the data makes a new one\\.$")
  }
  damaged <- cp
  damaged$chiplots <- damaged$chiplots[-1]
  expect_error(print(damaged), "not a list of one chi-plot per pair")
  skip_if_not_installed("ggplot2")
  expect_error(ggplot2::autoplot(damaged), "'object' is not a valid chi-plot matrix")
})

test_that("bad input is refused by name", {
  cases <- list(
    list(quote(chipairs(iris)),
         "'data' must have numeric columns, but column 'Species' (a factor) is not."),
    list(quote(chipairs(iris[1])),
         "'data' must have at least two columns to pair; it has 1."),
    list(quote(chipairs(letters)),
         "'data' must be a numeric matrix or data frame, not a character vector."),
    list(quote(chipairs(swiss, band = "other")),
         "'band' must be \"fisher-switzer\", \"simulated\" or a band from chiplot_band()."),
    list(quote(chipairs(swiss, level = c(0.9, 0.95))),
         "'level' must be a single level for the pairs."),
    list(quote(chipairs(swiss, test = NA)), "'test' must be TRUE or FALSE."),
    list(quote(chipairs(swiss, test = TRUE, B = 0)),
         "'B' must be a whole number of at least 1."),
    list(quote(chipairs(swiss, test = TRUE, null = "rotate")),
         "'null' must be \"permute\" or \"shift\".")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})
