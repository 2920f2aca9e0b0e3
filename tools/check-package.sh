#!/bin/sh
# `make check` as a test stage: R CMD check --as-cran must end with
# "Status: OK". `make check` itself fails only on an ERROR, so a WARNING or
# a NOTE is caught here from the log.
# Usage: check-package.sh [TALLY_FILE]
set -u
tally=${1:-/dev/null}
mkdir -p build
log=build/check.log
make -s check >"$log" 2>&1
if grep -qx 'Status: OK' "$log"; then
    echo "check: Status: OK"
    echo "check 1 0" >>"$tally"
    exit 0
fi
# Show what failed: the check's own findings, then the end of the log.
grep -E '\.\.\. (ERROR|WARNING|NOTE)$' "$log"
tail -n 40 "$log"
echo "check 0 1" >>"$tally"
exit 1
