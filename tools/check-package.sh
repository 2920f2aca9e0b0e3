#!/bin/sh
# `make check` as a test stage: R CMD check --as-cran must end with
# "Status: OK". `make check` itself fails only on an ERROR, so a WARNING or
# a NOTE is caught here from the log.
# Usage: check-package.sh [TALLY_FILE]
set -u
tally=${1:-/dev/null}
mkdir -p build
# Without codetools, R CMD check skips its analysis of the R code and still
# says OK.
if ! Rscript -e 'quit(status = !requireNamespace("codetools", quietly = TRUE))'; then
    echo "check: the R package codetools is missing; run make deps"
    echo "check 0 1" >>"$tally"
    exit 1
fi
log=build/check.log
make -s check >"$log" 2>&1
if grep -qx 'Status: OK' "$log"; then
    echo "check: Status: OK"
    echo "check 1 0" >>"$tally"
    exit 0
fi
# Show each finding with its explanation, then the status at the end.
awk '/^\* / { show = ($0 ~ /\.\.\. (ERROR|WARNING|NOTE)$/) } show' "$log"
tail -n 12 "$log"
echo "check 0 1" >>"$tally"
exit 1
