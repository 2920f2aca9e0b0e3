# Developer entry points. Everything installs into folders inside the
# checkout (lib/, build/, out/), so only `make deps` needs root.

R        ?= R
RSCRIPT  ?= Rscript
LIB      := $(CURDIR)/lib
BUILD    := $(CURDIR)/build
OUT      := $(CURDIR)/out
PKG_VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := brenzel_$(PKG_VERSION).tar.gz

export R_LIBS := $(LIB)

.PHONY: deps install demo test test-native test-r check document clean bench

# Debian packages the build, the tests and the checks need.
DEB_PACKAGES := r-base-dev r-cran-testthat r-cran-roxygen2 r-cran-codetools \
                cmake googletest libgtest-dev g++ make binutils

deps:
	@sh tools/install-deps.sh $(DEB_PACKAGES)

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .

demo: install
	$(RSCRIPT) -e 'demo("brenzel", package = "brenzel", ask = FALSE, echo = FALSE)'

# Every test stage adds its counts to one tally; the last line sums them.
test: deps
	@sh tools/run-tests.sh

test-native: deps
	@sh tools/test-native.sh $(BUILD)/native

test-r: install
	@$(RSCRIPT) tools/run-r-tests.R

# Kernels against their plain transcriptions, at R's own compiler flags,
# then the R routine against plain R; prints one table of ratios.
# BENCH_ARGS=--quick runs one round of each.
bench: install
	@sh bench/run.sh $(BENCH_ARGS)

document:
	$(RSCRIPT) -e 'roxygen2::roxygenise()'

# The two checks that need the internet are off: these machines have none.
check: deps
	@mkdir -p $(OUT)
	cd $(OUT) && rm -rf brenzel.Rcheck $(TARBALL) && \
	  $(R) CMD build --no-build-vignettes $(CURDIR) && \
	  _R_CHECK_CRAN_INCOMING_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran --no-manual $(TARBALL)

clean:
	rm -rf $(BUILD) $(LIB) $(OUT) src/*.o src/*.so src/*.dll
