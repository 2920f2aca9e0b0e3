test_that("a formula gives the chi-plot of the same columns", {
  expect_identical(chiplot(~ Murder + Assault, data = USArrests),
                   chiplot(USArrests[c("Murder", "Assault")]))
  expect_identical(chiplot(~ Murder + Assault, USArrests, tail = "upper"),
                   chiplot(USArrests[c("Murder", "Assault")], tail = "upper"))
  # Terms are labelled as written; variables not in 'data' come from the
  # formula's environment.
  urban <- USArrests$UrbanPop
  cp <- chiplot(~ log(Murder) + urban, data = USArrests)
  expect_identical(attr(cp, "varnames"), c("log(Murder)", "urban"))
  expect_identical(cp$chi, chiplot(log(USArrests$Murder), urban)$chi)
  expect_output(print(chiplot(~ Murder + Assault, USArrests)),
                "^Chi-plot of Murder and Assault: ")
})

test_that("'subset' and 'na.action' of a formula leave 'index' counting rows of 'data'", {
  chosen <- which(USArrests$UrbanPop > 60)
  part <- chiplot(~ Murder + Assault, USArrests, subset = UrbanPop > 60)
  alone <- chiplot(USArrests$Murder[chosen], USArrests$Assault[chosen])
  expect_identical(part$index, chosen[alone$index])
  expect_identical(part$chi, alone$chi)
  expect_identical(attr(part, "rows", exact = TRUE), 50L)
  expect_identical(chiplot(~ Murder + Assault, USArrests, subset = chosen), part)
  expect_identical(chiplot(~ Murder + Assault, USArrests, subset = -(1:10))$index,
                   chiplot(~ Murder + Assault, USArrests, subset = 11:50)$index)

  # Missing values and a subset together: rows of airquality.
  summer <- airquality$Month > 6
  cp <- chiplot(~ Ozone + Temp, airquality, subset = Month > 6)
  rows <- which(summer & !is.na(airquality$Ozone))
  alone <- chiplot(airquality$Ozone[rows], airquality$Temp[rows])
  expect_identical(cp$index, rows[alone$index])
  expect_identical(cp$chi, alone$chi)
  passed <- chiplot(~ Ozone + Temp, airquality, subset = summer, na.action = na.pass)
  expect_identical(attr(passed, "n", exact = TRUE), sum(summer))
})

test_that("a formula that does not name two numeric variables is refused by name", {
  cases <- list(
    list(quote(chiplot(Murder ~ Assault, data = USArrests)), paste(
      "'formula' must be one-sided, ~ Murder + Assault: the two variables are",
      "treated alike, so neither is a response.")),
    list(quote(chiplot(~ Murder, data = USArrests)),
         "'formula' must name two different variables, such as ~ a + b; it names 1."),
    list(quote(chiplot(~ Murder + Murder, data = USArrests)),
         "'formula' must name two different variables, such as ~ a + b; it names 1."),
    list(quote(chiplot(~ Murder + Assault + Rape, data = USArrests)),
         "'formula' must name two different variables, such as ~ a + b; it names 3."),
    list(quote(chiplot(~ Sepal.Length + Species, data = iris)),
         "'formula' must name numeric variables, but 'Species' is a factor."),
    list(quote(chiplot(~ Murder + Robbery, data = USArrests)),
         "'formula' names 'Robbery', which is not a column of 'data' nor found from the formula's environment"),
    list(quote(chiplot(~ Murder + c(1, 2), data = USArrests)),
         "'formula' must name variables with one value per row of 'data'; 'Murder' has 50 and 'c(1, 2)' 2."),
    list(quote(chiplot(~ Murder + Assault, data = as.list(USArrests))),
         "'data' must be a data frame, not a list."),
    list(quote(chiplot(~ Murder + Assault, USArrests, subset = c(TRUE, FALSE))),
         "'subset' must be a logical vector with one value per row, or row numbers"),
    list(quote(chiplot(~ Murder + Assault, USArrests, subset = c(1, 1, 2))),
         "'subset' must be a logical vector with one value per row, or row numbers")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
  err <- tryCatch(chiplot(~ Murder, data = USArrests), error = identity)
  expect_identical(conditionCall(err), quote(chiplot(~Murder, data = USArrests)))
})

test_that("a formula with blocks separated by '|' gives the statistic of those blocks", {
  centred <- as.data.frame(scale(iris[1:4], scale = FALSE))
  expect_identical(
    chimult(~ Sepal.Length + Sepal.Width | Petal.Length + Petal.Width, centred),
    chimult(centred, c(2, 2)))
  expect_identical(chimult(~ Sepal.Length | Sepal.Width + Petal.Length | Petal.Width,
                           centred),
                   chimult(centred, c(1, 2, 1)))
  # A matrix term counts as its columns.
  sepals <- as.matrix(centred[1:2])
  expect_identical(as.vector(chimult(~ sepals | Petal.Length + Petal.Width, centred)),
                   as.vector(chimult(centred, c(2, 2))))

  # Rows of a subset are named by their row numbers; incomplete rows get NA.
  part <- chimult(~ Ozone | Temp, airquality, subset = Month > 6, center = "median")
  rows <- which(airquality$Month > 6)
  expect_identical(names(part), as.character(rows))
  expect_identical(unname(as.vector(part)),
                   as.vector(chimult(airquality[rows, c("Ozone", "Temp")], center = "median")))

  expect_error(chimult(Sepal.Length ~ Sepal.Width, centred),
               "'formula' must be a one-sided formula with the blocks separated by '|'",
               fixed = TRUE)
  expect_error(chimult(~ Sepal.Length | Sepal.Length, centred),
               "'formula' must name each variable once; 'Sepal.Length' comes twice.",
               fixed = TRUE)
})

test_that("the test's formula method equals the default method, subset and na.action included", {
  set.seed(5)
  by_formula <- chiplot_test(~ Ozone + Temp, airquality, subset = Month > 6,
                             B = 19, tail = "upper")
  rows <- airquality$Month > 6
  set.seed(5)
  by_vectors <- chiplot_test(airquality$Ozone[rows], airquality$Temp[rows],
                             B = 19, tail = "upper")
  expect_identical(by_formula$p.value, by_vectors$p.value)
  expect_identical(by_formula$statistic, by_vectors$statistic)
  expect_identical(by_formula$replicates, by_vectors$replicates)
  expect_match(by_formula$data.name, "^Ozone and Temp, upper tail")
  expect_error(chiplot_test(~ Ozone + Temp, airquality, na.action = na.fail),
               "missing values")
})
