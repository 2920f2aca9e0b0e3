#!/bin/sh
# The documentation a user gets from the source tarball: built with the
# vignette, installed into a library that holds only the package's Imports
# (no knitr, no rmarkdown, no Debian site library), the vignette and the help
# pages must still be found. R lists a package's vignettes from the
# build/vignette.rds that R CMD build writes, so this fails if .Rbuildignore
# drops it.
# Usage: test-docs-install.sh [TALLY_FILE]
set -u
cd "$(dirname "$0")/.."
tally=${1:-/dev/null}
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

fail() {
    echo "docs: $1"
    echo "docs 0 1" >>"$tally"
    exit 1
}

( cd "$work" && R CMD build "$src" >build.log 2>&1 ) || { cat "$work/build.log"; fail "R CMD build failed"; }
tarball=$(ls "$work"/brenzel_*.tar.gz)
tar -tzf "$tarball" | grep -qx 'brenzel/build/vignette.rds' || fail "the tarball has no build/vignette.rds"

Rscript tools/minimal-library.R "$work/site" future progressr || fail "cannot make the minimal library"
mkdir -p "$work/lib" "$work/user"
# Only the minimal site library, an empty user library and R's own library.
export R_LIBS_SITE="$work/site" R_LIBS_USER="$work/user" R_LIBS=""
R CMD INSTALL --library="$work/lib" "$tarball" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the tarball does not install with only the Imports"; }

TALLY="$tally" R_LIBS="$work/lib" Rscript - <<'RCODE'
tally <- Sys.getenv("TALLY")
checks <- list(
  "knitr is not loadable here" =
    function() !requireNamespace("knitr", quietly = TRUE),
  "vignette(package = 'brenzel') lists the guide" =
    function() "brenzel" %in% vignette(package = "brenzel")$results[, "Item"],
  "vignette('brenzel') finds its HTML and R code" = function() {
    v <- vignette("brenzel", package = "brenzel")
    inherits(v, "vignette") && file.exists(file.path(v$Dir, "doc", v$PDF)) &&
      grepl("\\.html$", v$PDF) && nzchar(v$R)
  },
  "help pages are installed" =
    function() length(help("chiplot", package = "brenzel")) == 1L
)
ok <- vapply(names(checks), function(what) {
  pass <- isTRUE(tryCatch(checks[[what]](), error = function(e) FALSE))
  cat(sprintf("docs: %s: %s\n", if (pass) "ok" else "FAILED", what))
  pass
}, logical(1))
cat(sprintf("docs %d %d\n", sum(ok), sum(!ok)), file = tally, append = TRUE)
quit(status = if (all(ok)) 0 else 1)
RCODE
