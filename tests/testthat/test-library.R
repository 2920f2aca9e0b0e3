test_that("the library registers exactly its two .Call routines", {
  routines <- getDLLRegisteredRoutines("brenzel")
  expect_setequal(names(routines$.Call), c("C_chivals2", "C_chimult"))
  expect_identical(routines$.Call$C_chivals2$numParameters, 2L)
  expect_identical(routines$.Call$C_chimult$numParameters, 2L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("the shared library exports exactly six symbols", {
  # covr rebuilds the library with --coverage, which adds gcov's own
  # exported symbols (__gcov_*) to it.
  skip_if(identical(Sys.getenv("R_COVR"), "true"), "coverage build")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  path <- getLoadedDLLs()[["brenzel"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  fields <- strsplit(trimws(out), "[[:space:]]+")
  exported <- vapply(fields, function(f) f[length(f)], "")
  kinds <- vapply(fields, function(f) f[length(f) - 1L], "")
  # Only code and data symbols count; the loader's own bookkeeping does not.
  exported <- exported[kinds %in% c("T", "D", "B", "R", "W", "V", "i", "u")]
  expect_setequal(exported, c("R_init_brenzel", "C_chivals2", "C_chimult",
                              "chi_biv", "chi_mult", "chi_mult_direct"))
})

test_that("the library carries no start-up code or CPU table of its own", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  path <- getLoadedDLLs()[["brenzel"]][["path"]]
  symbols <- system2(nm, shQuote(path), stdout = TRUE)
  # The instruction-set paths ask CPUID at each call; libgcc's CPU-model
  # table and the constructor that fills it must not be linked in.
  expect_false(any(grepl("__cpu_(model|indicator_init|features)", symbols)))
})
