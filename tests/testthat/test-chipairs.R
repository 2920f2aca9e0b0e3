test_that("chipairs() holds the chi-plot of every pair, as chiplot() gives it", {
  cp <- chipairs(iris[1:4])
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
  }
  # A matrix gives the same pairs.
  expect_identical(chipairs(as.matrix(iris[1:4]))$summary, cp$summary)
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

test_that("the permutation test gives p-values on the grid of B with Holm beside", {
  set.seed(1)
  cp <- chipairs(iris[1:3], test = TRUE, B = 19)
  expect_true(all(cp$summary$p_value * 20 == round(cp$summary$p_value * 20)))
  # Same seed, same p-values.
  set.seed(1)
  expect_identical(chipairs(iris[1:3], test = TRUE, B = 19)$summary, cp$summary)
  expect_output(print(cp), "p-values from 19 permutations per pair")
  # Each pair's p-value follows chiplot_test()'s rule, its permutations
  # drawn from the pair's own stream.
  # (Setting a stream switches the generator; put it back afterwards.)
  kind <- RNGkind()
  on.exit(RNGkind(kind[1], kind[2], kind[3]), add = TRUE)
  set.seed(1)
  streams <- brenzel:::run_replicates(3L, function(p) .Random.seed, seed = TRUE)
  pairs <- list(c(1, 2), c(1, 3), c(2, 3))
  for (p in 1:3) {
    assign(".Random.seed", streams[[p]], envir = globalenv())
    x <- iris[[pairs[[p]][1]]]
    y <- iris[[pairs[[p]][2]]]
    meansq <- function(y) 150 * mean(chiplot(x, y)$chi^2)
    permuted <- vapply(1:19, function(b) meansq(y[sample.int(150)]), 0)
    # Ties with the observed value count, up to rounding.
    observed <- meansq(y)
    tolerance <- sqrt(.Machine$double.eps) * max(1, observed)
    expect_identical(cp$summary$p_value[p],
                     (1 + sum(permuted >= observed - tolerance)) / 20)
  }
  expect_identical(cp$summary$p_holm, p.adjust(cp$summary$p_value, "holm"))
})

test_that("print() puts the strongest pairs first", {
  cp <- chipairs(swiss)
  shown <- cp$summary[brenzel:::strongest_first(cp$summary), ]
  expect_identical(abs(shown$mean_chi), sort(abs(cp$summary$mean_chi),
                                             decreasing = TRUE))
  expect_output(print(cp, rows = 1), "Examination +Education")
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
  expect_identical(map$values["Petal.Length", "Petal.Width"],
                   cp$summary$mean_chi[6])
  expect_identical(map$limits, c(-1, 1) * max(abs(cp$summary$mean_chi)))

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
         "'B' must be a whole number of at least 1.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})
