test_that("citation() gives the package and the method without a warning", {
  expect_silent(entries <- citation("brenzel"))
  expect_length(entries, 2L)
  expect_identical(entries[[1]]$year, substr(packageDescription("brenzel")$Date, 1L, 4L))
  expect_identical(entries[[1]]$note,
                   sprintf("R package version %s", packageVersion("brenzel")))
  expect_identical(entries[[2]]$doi, "10.1093/biomet/72.2.253")
})
