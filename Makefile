# Developer entry points. Everything installs into folders inside the
# checkout (lib/, build/, out/, docs/), so only `make deps` (and the targets
# that install their own Debian packages) and `make cluster-test`, which
# starts Slurm's daemons, need root.

R        ?= R
RSCRIPT  ?= Rscript
LIB      := $(CURDIR)/lib
BUILD    := $(CURDIR)/build
OUT      := $(CURDIR)/out
PKG_VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := brenzel_$(PKG_VERSION).tar.gz

export R_LIBS := $(LIB)

.PHONY: deps install demo test test-native test-r check check-minimal test-docs-install document clean \
        sanitize valgrind fuzz check-deep bench gallery bench-inference validate hostile \
        cluster-test coverage site site-screenshots figures

# Debian packages the build, the tests and the checks need.
DEB_PACKAGES := r-base-dev r-cran-testthat r-cran-roxygen2 r-cran-codetools \
                r-cran-future r-cran-future.apply r-cran-progressr \
                r-cran-ggplot2 r-cran-knitr r-cran-rmarkdown pandoc qpdf \
                cmake googletest libgtest-dev g++ make binutils \
                clang libclang-rt-dev valgrind r-cran-future.batchtools \
                r-cran-dplyr r-cran-generics r-cran-broom r-cran-tibble \
                r-cran-pkgdown

deps:
	@sh tools/install-deps.sh $(DEB_PACKAGES)

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .

# The demo writes its PNG files into DEMO_DIR and prints where.
DEMO_DIR ?= $(OUT)/demo
demo: install
	BRENZEL_DEMO_DIR='$(DEMO_DIR)' $(RSCRIPT) -e 'demo("brenzel", package = "brenzel", ask = FALSE, echo = FALSE)'

# Every test stage adds its counts to one tally; the last line sums them.
test: deps
	@sh tools/run-tests.sh

test-native: deps
	@sh tools/test-native.sh $(BUILD)/native

test-r: install
	@$(RSCRIPT) tools/run-r-tests.R

# The package as other toolchains and platforms build it: clang 14 with
# libc++ (R tests, results identical() to the GCC build), the native tests
# under clang and under GCC with LTO, -O0 and -O3 -march=native, and every
# counting path checked on aarch64 (g++ and clang, under qemu) and on
# Windows x86-64 (mingw-w64, under wine) with the caller's flush-to-zero
# mode on; the Windows RTL stack-alignment check and DLL exports (about 15
# minutes on two cores). See tools/test-platforms.sh.
PLATFORM_DEB_PACKAGES := clang libc++-dev libc++abi-dev g++-aarch64-linux-gnu \
                         qemu-user g++-mingw-w64-x86-64 wine64
.PHONY: test-platforms
test-platforms: install
	@sh tools/install-deps.sh --no-install-recommends $(PLATFORM_DEB_PACKAGES)
	@sh tools/test-platforms.sh $(BUILD)/platforms

# Native tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@sh tools/test-sanitize.sh $(BUILD)/sanitize

# The R tests of the two routines with R under valgrind (about 2.5 minutes;
# also a stage of `make test`).
valgrind: install
	@sh tools/valgrind.sh $(BUILD)/valgrind

# Each libFuzzer harness for FUZZ_SECONDS, from the committed seeds: the
# search in FUZZ_JOBS processes of a build with UndefinedBehaviorSanitizer
# only, then every input it kept replayed with AddressSanitizer as well.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
fuzz: deps
	@FUZZ_JOBS=$(FUZZ_JOBS) sh tools/fuzz.sh run $(BUILD)/fuzz $(FUZZ_SECONDS)

# What `make test` leaves out because it runs for a set time rather than to
# an end: fuzzing. CI runs it with a shorter FUZZ_SECONDS.
check-deep: fuzz

# Kernels against their plain transcriptions, at R's own compiler flags,
# then the R routine against plain R; prints one table of ratios.
# BENCH_ARGS=--quick runs one round of each.
bench: install
	@sh bench/run.sh $(BENCH_ARGS)

# Accuracy of the K-plot's expected values and the times of kplot() and
# chipairs(), sequential and on two workers.
.PHONY: bench-diagnostics
bench-diagnostics: install
	@$(RSCRIPT) bench/bench_diagnostics.R

# chiplot_test() against the bare routine calls it makes, and two workers
# against one (about 3 minutes).
bench-inference: install
	@$(RSCRIPT) bench/bench_inference.R $(BENCH_ARGS)

# Every exported function and method called with hostile arguments and
# damaged objects, each case in a child R with a time limit and an
# address-space cap, and each result classified (see
# tools/hostile-harness.R; about 2 minutes on two cores). Exits non-zero
# when any case is a fault. HOSTILE_LIB tries another installed copy of the
# package, such as an earlier version.
HOSTILE_LIB ?= $(LIB)
hostile: install
	@BRENZEL_HARNESS_LIB='$(HOSTILE_LIB)' $(RSCRIPT) tools/hostile-harness.R

# Level and power of the permutation tests and coverage of the simulated
# bands, by simulation with two workers (see tools/validate-inference.R).
# Statistical claims, so not part of `make test`.
validate: install
	@$(RSCRIPT) tools/validate-inference.R

# The K-plot's random tie-breaking and the coverage of its simulated
# envelope, by simulation (see tools/validate-kplot.R).
.PHONY: validate-kplot
validate-kplot: install
	@$(RSCRIPT) tools/validate-kplot.R

# CPU time of each of two workers on chipairs() calls, and the elapsed time
# against one (about 2 minutes).
.PHONY: bench-chipairs
bench-chipairs: install
	@$(RSCRIPT) bench/bench_chipairs.R

# How often chipairs() ranks four planted dependent pairs of different
# shapes first among 66, against Hoeffding's D from Hmisc (the comparator,
# used only here); 50 data sets (about 10 minutes on two cores).
# SCREENING_ARGS=--quick runs 10 without the tests.
.PHONY: screening
screening: install
	@sh tools/install-deps.sh r-cran-hmisc
	@$(RSCRIPT) tools/screening-benchmark.R $(SCREENING_ARGS)

# Power at n = 100 on ten shapes against Pearson, Spearman, Kendall, dCor
# (energy), Hoeffding (Hmisc), MIC (minerva) and xi, the null level of
# every test, the exact shift null, the shared null of chipairs(), a
# screening table and the pairs of mtcars flagged after adjustment
# (tools/power-benchmark.R; about 30 minutes of one core at POWER_ARGS'
# default of 500 data sets per shape). The comparators are installed here
# only: they are no dependency of the package.
POWER_ARGS ?= --sets=500
.PHONY: power
power: install
	@sh tools/install-deps.sh r-cran-energy r-cran-hmisc r-cran-minerva
	@$(RSCRIPT) tools/power-benchmark.R $(POWER_ARGS)

# The share of independent points outside each chi-plot band beside the
# share summary() prints as expected, at n = 40 to 2000 (about 2 minutes).
.PHONY: validate-bands
validate-bands: install
	@$(RSCRIPT) tools/validate-bands.R

# Level of chiplot_test() with null = "shift" and "permute" on independent
# GARCH(1, 1) series (about 5 minutes with two workers).
.PHONY: validate-shift
validate-shift: install
	@$(RSCRIPT) tools/validate-shift.R

# The table of simulated band constants and measured shares in
# R/sysdata.rda (about 5 minutes with two workers).
.PHONY: band-table
band-table: install
	@$(RSCRIPT) tools/make-band-table.R

# Each base plot beside its ggplot2 twin, as PNG files in man/figures.
gallery: install
	$(RSCRIPT) tools/gallery.R man/figures

# Every picture in man/figures from the current code: the gallery and the
# demo's pictures that the help pages and the README show.
figures: install
	@sh tools/figures.sh man/figures

document:
	$(RSCRIPT) -e 'roxygen2::roxygenise()'

# R CMD check --as-cran of the source tarball. Only the checks that need the
# internet are off (tools/check-env.sh says which and why), and the PDF
# manual, which needs a LaTeX installation these machines do not carry.
check: deps
	@mkdir -p $(OUT)
	. tools/check-env.sh && cd $(OUT) && rm -rf brenzel.Rcheck $(TARBALL) && \
	  $(R) CMD build $(CURDIR) && \
	  $(R) CMD check --as-cran --no-manual $(TARBALL)

# The tarball's vignette and help pages, installed into a library with only
# the Imports (a stage of `make test`).
test-docs-install: deps
	@sh tools/test-docs-install.sh

# R CMD check in a library with only the Imports and testthat: the package
# must pass without its other Suggests (Status: OK but for the NOTE that R
# always gives for suggested packages it cannot find).
check-minimal: deps
	@sh tools/check-minimal.sh $(OUT)/check-minimal

# Line coverage of R/ and of src/ by the tests (covr, with gcov for src/).
coverage: deps
	@sh tools/install-deps.sh r-cran-covr
	@$(RSCRIPT) tools/coverage.R

# A single-node Slurm cluster on 127.0.0.1 in a temporary folder, and the
# permutation tests and chipairs() run on it through future.batchtools with
# inst/templates/slurm.tmpl; results must be identical to plan(sequential).
# Needs root: it starts munged, slurmctld and slurmd (and stops them).
cluster-test: install
	@sh tools/install-deps.sh slurm-wlm munge r-cran-future.batchtools
	@bash tools/cluster-test.sh

# The pkgdown site, built into docs/ (ignored by git); fails if a page
# would load anything from the network. npm fetches the search box's
# libraries (pkgdown/package-lock.json) unless its cache holds them; a
# machine with Node.js from elsewhere keeps its own npm.
SITE_DEB_PACKAGES := r-cran-pkgdown r-cran-ragg r-cran-fontawesome node-clipboard libjs-mathjax
site: install
	@sh tools/install-deps.sh $(SITE_DEB_PACKAGES)
	@command -v npm >/dev/null 2>&1 || sh tools/install-deps.sh nodejs npm
	@sh tools/build-site.sh

# PNG screenshots of pages of the built site at desktop and phone widths,
# and a check that its search box finds a page, with headless Chromium.
SCREENS_DIR ?= $(OUT)/screens
site-screenshots:
	@sh tools/install-deps.sh chromium
	@sh tools/site-screenshots.sh $(SCREENS_DIR)

clean:
	rm -rf $(BUILD) $(LIB) $(OUT) docs src/*.o src/*.so src/*.dll
