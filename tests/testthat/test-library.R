test_that("the library registers exactly its two .Call routines", {
  routines <- getDLLRegisteredRoutines("brenzel")
  expect_setequal(names(routines$.Call), c("C_chivals2", "C_chimult"))
  expect_identical(routines$.Call$C_chivals2$numParameters, 2L)
  expect_identical(routines$.Call$C_chimult$numParameters, 2L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

# TRUE when the file at `path` is an ELF object, the format whose dynamic
# symbol table `nm -D` reads. Windows DLLs and macOS dylibs list their
# exports otherwise (and R's Windows build exports through a .def file).
is_elf <- function(path) {
  identical(readBin(path, "raw", 4L), as.raw(c(0x7f, 0x45, 0x4c, 0x46)))
}

test_that("the shared library exports exactly six code symbols", {
  # covr rebuilds the library with --coverage, which adds gcov's own
  # exported symbols (__gcov_*) to it.
  skip_if(identical(Sys.getenv("R_COVR"), "true"), "coverage build")
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  path <- getLoadedDLLs()[["brenzel"]][["path"]]
  skip_if_not(is_elf(path), "not an ELF library")
  out <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE)
  fields <- strsplit(trimws(out), "[[:space:]]+")
  exported <- vapply(fields, function(f) f[length(f)], "")
  kinds <- vapply(fields, function(f) f[length(f) - 1L], "")
  # Only code counts: the linker's own markers of the data segments
  # (_edata, _end, __bss_start, which some linkers export) are data.
  exported <- exported[kinds %in% c("T", "W", "i")]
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
