# What a user sees, tested as seen: the printouts and messages are
# snapshots (tests/testthat/_snaps/user-view.md, reviewed like code), every
# constructor prints when typed, every example and the README run without
# a warning, and every help page renders whole.

# A small fixture of every kind, the same on every run.
fixtures <- function() {
  set.seed(1)
  u <- rnorm(60)
  v <- u + rnorm(60)
  centred <- scale(iris[1:4], scale = FALSE)
  list(
    u = u, v = v, centred = centred,
    cp = chiplot(faithful$eruptions, faithful$waiting),
    kp = kplot(u, v),
    stat = chimult(centred, D = c(2, 2)),
    pairs = chipairs(swiss[1:4]),
    band = chiplot_band(30, level = c(0.9, 0.95), B = 50),
    test = chiplot_test(iris$Petal.Length, iris$Sepal.Length, B = 99,
                        null = "permute"),
    shift_test = chiplot_test(faithful$eruptions, faithful$waiting,
                              null = "shift"),
    block_test = chimult_test(centred, D = c(2, 2), B = 19)
  )
}

test_that("every constructor returns its value visibly, so that it prints when typed", {
  set.seed(2)
  u <- rnorm(30)
  v <- rnorm(30)
  data <- data.frame(a = u, b = v, c = u + v)
  calls <- list(
    quote(chiplot(u, v)), quote(chiplot(data[1:2])),
    quote(chiplot(~ a + b, data = data)), quote(chiplot(u, v, tail = "upper")),
    quote(kplot(u, v)), quote(kplot(~ a + b, data = data)),
    quote(chimult(data, D = c(1, 2), center = "median")),
    quote(chimult(~ a | b + c, data = data, center = "median")),
    quote(chipairs(data)), quote(chiplot_band(20, B = 5)),
    quote(chiplot_test(u, v, B = 9)), quote(chiplot_test(~ a + b, data, B = 9)),
    quote(chimult_test(data, D = c(1, 2), B = 9, center = "median")),
    quote(chimult_test(~ a | b + c, data = data, B = 9, center = "median")))
  for (call in calls) {
    expect_true(withVisible(eval(call))$visible, label = deparse(call))
  }
})

test_that("print() and summary() of every class read as they should", {
  f <- fixtures()
  expect_snapshot({
    f$cp
    summary(f$cp)
    summary(f$cp, level = c(0.9, 0.99), band = "fisher-switzer")
    print(head(f$cp, 3))
    chiplot(faithful[c("eruptions", "waiting")], tail = "lower")
  })
  expect_snapshot({
    f$kp
    print(f$kp, rows = 3)
  })
  expect_snapshot({
    f$stat
    summary(f$stat)
  })
  expect_snapshot({
    f$pairs
    f$band
  })
  expect_snapshot({
    f$test
    f$shift_test
    f$block_test
  })
  set.seed(6)
  expect_snapshot(chipairs(swiss[1:4], test = TRUE, B = 99))
})

test_that("objects changed out of shape print as data frames, with a note", {
  f <- fixtures()
  renamed <- f$cp
  attr(renamed, "n") <- NULL
  expect_snapshot(print(renamed, rows = 2))
  part <- f$kp
  attr(part, "n") <- 3L
  expect_snapshot(print(part, rows = 3))
})

test_that("common bad inputs get the package's own messages, naming the argument", {
  u <- c(0.1, 0.5, 0.3, 0.9, 0.7)
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot(letters, 1:26))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot(1:3, 1:4))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot(c(1, NA), c(NA, 2)))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot(u, u, tail = "left"))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot(iris))
  expect_snapshot(error = TRUE, cnd_class = TRUE,
                  chiplot(~ a + b, data = data.frame(a = 1:5, b = 1:5), subset = zz > 1))
  expect_snapshot(error = TRUE, cnd_class = TRUE,
                  chiplot(c(1, NA, 3, 4, 5), 1:5, na.action = na.fail))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot_test(u, u, null = "bootstrap"))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot_test(u, u, statistic = "max"))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot_test(u, u, B = 0))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot_band(3))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chiplot_band(30, type = "both"))
  expect_snapshot(error = TRUE, cnd_class = TRUE, kplot(u, u, ties = "average"))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chipairs(iris))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chimult(iris[1:4], D = c(2, 3)))
  expect_snapshot(error = TRUE, cnd_class = TRUE,
                  chimult(~ (a | b) + c, data = data.frame(a = 1:5, b = 1:5, c = 1:5)))
  expect_snapshot(error = TRUE, cnd_class = TRUE, chimult_test(iris[1:2], D = 2))
  expect_snapshot(error = TRUE, cnd_class = TRUE, print(chiplot(u, u), digits = 0))
  expect_snapshot(error = TRUE, cnd_class = TRUE, print(chiplot(u, u), rows = -1))
})

test_that("the warnings of ordinary mistakes are classed and say how to avoid them", {
  expect_snapshot(cp <- kplot(mtcars$cyl, mtcars$gear))
  expect_snapshot(stat <- chimult(iris[1:4], D = c(2, 2)))
  expect_snapshot(cp <- chiplot(rep(1, 10), 1:10))
  expect_snapshot(test <- chiplot_test(faithful$eruptions, faithful$waiting,
                                       B = 19))
  expect_warning(kplot(mtcars$cyl, mtcars$gear), class = "brenzel_warning_ties")
  expect_warning(chimult(iris[1:4], D = c(2, 2)), class = "brenzel_warning_center")
  # An explicit choice is heard.
  expect_no_warning(kplot(mtcars$cyl, mtcars$gear, ties = "random"))
  expect_no_warning(chimult(iris[1:4], D = c(2, 2), center = "none"))
})

test_that("labels hold names or short calls, never the data", {
  set.seed(3)
  x <- rnorm(200)
  y <- rnorm(200)
  cp <- do.call(chiplot, list(x, y))
  expect_identical(attr(cp, "varnames"), c("x", "y"))
  expect_identical(attr(chiplot(log(abs(x)), y), "varnames"), c("log(abs(x))", "y"))
  long <- chiplot(x + 0 * seq_along(x) + 0 * seq_along(x) + 0 * seq_along(x) +
                    0 * seq_along(x), y)
  expect_identical(attr(long, "varnames"), c("x", "y"))
  test <- do.call(chiplot_test, list(x, y, B = 1))
  expect_identical(test$data.name, "x and y")
  expect_lt(max(nchar(capture.output(print(cp)))), 100)
})

# Every example of the installed package, run as R CMD check runs it, with
# each warning collected: the examples show ordinary use, so none may warn.
run_example <- function(rd) {
  file <- tempfile(fileext = ".R")
  on.exit(unlink(file))
  tools::Rd2ex(rd, file, commentDontrun = TRUE, commentDonttest = FALSE)
  if (!file.exists(file)) return(character(0))
  warnings <- character(0)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  withCallingHandlers(
    utils::capture.output(source(file, local = new.env(parent = globalenv()),
                                 print.eval = TRUE, echo = FALSE)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  warnings
}

test_that("every example runs without a warning, printed and drawn on a pdf() device", {
  skip_on_cran()
  db <- tools::Rd_db("brenzel")
  for (name in names(db)) {
    expect_identical(run_example(db[[name]]), character(0), label = name)
  }
})

test_that("every help page renders whole: no text cut at a backslash", {
  db <- tools::Rd_db("brenzel")
  for (name in names(db)) {
    text <- utils::capture.output(tools::Rd2txt(db[[name]], out = "",
                                                options = list(underline_titles = FALSE)))
    cut <- grep("\\\\( |$)", text, value = TRUE)
    expect_identical(cut, character(0), label = name)
  }
})

# The README's R code, found from the checkout (R CMD check copies only
# the tests, so there it is skipped).
readme_code <- function() {
  path <- testthat::test_path("..", "..", "README.md")
  if (!file.exists(path)) skip("README.md is not beside the tests")
  lines <- readLines(path, encoding = "UTF-8")
  starts <- grep("^```r$", lines)
  ends <- grep("^```$", lines)
  blocks <- lapply(starts, function(s) lines[(s + 1L):(min(ends[ends > s]) - 1L)])
  blocks
}

test_that("the README's example runs without a warning, and installs this version", {
  skip_on_cran()
  blocks <- readme_code()
  install <- grep("install.packages", vapply(blocks, paste, "", collapse = "\n"))
  expect_match(paste(blocks[[install]], collapse = "\n"),
               sprintf("brenzel_%s.tar.gz", utils::packageVersion("brenzel")),
               fixed = TRUE)
  code <- unlist(blocks[-install])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(utils::capture.output(
    eval(parse(text = code), envir = new.env(parent = globalenv()))))
})

test_that("dplyr verbs keep sound objects and give plain data frames for broken ones", {
  skip_if_not_installed("dplyr")
  f <- fixtures()
  kept <- dplyr::filter(f$cp, chi > 0)
  expect_s3_class(kept, "chiplot")
  expect_output(print(kept), "a selection of")
  expect_message(part <- dplyr::filter(f$kp, H > 0.5), class = "brenzel_message_plain")
  expect_identical(class(part), "data.frame")
  expect_output(print(part), "index")
  expect_message(sorted <- dplyr::arrange(f$kp, dplyr::desc(H)),
                 "no longer a K-plot")
  expect_false(inherits(sorted, "kplot"))
  expect_message(renamed <- dplyr::rename(f$cp, lam = lambda),
                 "its column 'lambda' is missing")
  expect_identical(names(renamed), c("index", "lam", "chi"))
  expect_null(attr(renamed, "n", exact = TRUE))
  expect_message(first <- dplyr::slice_head(f$kp, n = 2), class = "brenzel_message_plain")
  expect_identical(nrow(first), 2L)
})

test_that("augment() joins the per-point values back to the rows of the data", {
  skip_if_not_installed("generics")
  set.seed(4)
  data <- data.frame(a = rnorm(40), b = rnorm(40))
  data$a[3] <- NA
  cp <- chiplot(~ a + b, data = data)
  joined <- generics::augment(cp, data)
  expect_identical(nrow(joined), 40L)
  expect_identical(joined$.chi[cp$index], cp$chi)
  expect_identical(joined$.lambda[cp$index], cp$lambda)
  expect_true(all(is.na(joined$.chi[-cp$index])))
  limit <- summary(cp)$band$limit
  expect_identical(joined$.outside[cp$index], abs(cp$chi) > limit)
  expect_error(generics::augment(cp, data[1:10, ]), "'data' must have the 40 rows",
               class = "brenzel_error_input")
  kp <- kplot(~ a + b, data = data)
  expect_identical(generics::augment(kp, data)$.H[kp$index], kp$H)
  stat <- chimult(data, center = "median")
  expect_identical(generics::augment(stat, data)$.chimult, as.vector(stat))
  glance <- generics::glance(cp)
  expect_identical(glance$kept, nrow(cp))
  expect_identical(generics::tidy(chipairs(data))$x, "a")
})

test_that("tidy() gives one row per test, the same columns for every n", {
  skip_if_not_installed("generics")
  set.seed(5)
  rows <- lapply(c(20, 40), function(n) {
    generics::tidy(chiplot_test(rnorm(n), rnorm(n), B = 19))
  })
  expect_identical(names(rows[[1]]), c("estimate", "statistic", "p.value", "n",
                                      "B", "method", "alternative"))
  expect_identical(rows[[1]]$method, rows[[2]]$method)
  expect_identical(c(rows[[1]]$n, rows[[2]]$n), c(20L, 40L))
  skip_if_not_installed("broom")
  # broom's own verbs dispatch to the methods registered on generics.
  expect_equal(broom::tidy(chiplot_test(1:20, 20:1, B = 9))$estimate, 1)
})

test_that("per-point graphical arguments have one value or one per row of the data", {
  cp <- chiplot(faithful$eruptions, faithful$waiting)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_snapshot(error = TRUE, cnd_class = TRUE, plot(cp, col = c("red", "blue")))
  expect_no_error(plot(cp, col = rep(1:2, 136)))
  expect_no_error(plot(cp, pch = 20))
})

test_that("every help topic has its place in the site's reference index", {
  skip_if_not_installed("pkgdown")
  root <- testthat::test_path("..", "..")
  if (!file.exists(file.path(root, "_pkgdown.yml"))) {
    skip("_pkgdown.yml is not beside the tests")
  }
  expect_no_error(utils::capture.output(pkgdown::check_pkgdown(root)))
})
