#!/bin/sh
# R CMD check of the source tarball in a library that holds only the
# Imports and testthat (with what they need), as on a machine that has none
# of the other Suggests: every use of ggplot2, knitr, future, ... must be
# guarded. R CMD check always notes the suggested packages it cannot find
# ("Packages suggested but not available for checking"), so the check
# passes when it ends with "Status: OK" but for that one NOTE: no other
# NOTE, no WARNING, no ERROR. Without --as-cran:
# that option forces the orphaned-package check, which downloads CRAN's
# package database as soon as a suggested package is missing (`make check`
# is the --as-cran check, with every Suggests installed). And with
# --ignore-vignettes: rebuilding the vignette needs its builder, knitr,
# which is one of the Suggests. The built vignette in the tarball is still
# installed (the docs-install stage of `make test` makes sure it is found
# without knitr), and `make check` reruns its code.
# Usage: check-minimal.sh OUT_DIR
set -u
cd "$(dirname "$0")/.."
out=${1:-out/check-minimal}
src=$(pwd)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

( cd "$out" && R CMD build "$src" >build.log 2>&1 ) || { cat "$out/build.log"; exit 1; }
tarball=$(ls "$out"/brenzel_*.tar.gz)
Rscript tools/minimal-library.R "$out/site" future progressr testthat || exit 1
mkdir -p "$out/user"
export R_LIBS_SITE="$out/site" R_LIBS_USER="$out/user" R_LIBS=""
# The suggested packages that are missing are skipped, not demanded; the
# rest of the environment is that of `make check` (see tools/check-env.sh).
. tools/check-env.sh
export _R_CHECK_FORCE_SUGGESTS_=false
( cd "$out" && R CMD check --no-manual --ignore-vignettes "$tarball" >check.log 2>&1 )
cat "$out/check.log"
log=$out/brenzel.Rcheck/00check.log
[ -f "$log" ] || exit 1
findings=$(grep -E '\.\.\. *(NOTE|WARNING|ERROR)$' "$log" || true)
expected='* checking package dependencies ... NOTE'
if grep -qx 'Status: OK' "$log"; then
    echo "check-minimal: Status: OK"
elif [ "$findings" = "$expected" ] && grep -qx 'Status: 1 NOTE' "$log" &&
     grep -q '^Packages suggested but not available for checking' "$log"; then
    echo "check-minimal: Status: OK but for the note on the missing suggested packages"
else
    echo "check-minimal: failed:"
    echo "$findings"
    exit 1
fi
