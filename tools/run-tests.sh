#!/bin/sh
# `make test`: every test stage in turn, then one summary line that sums
# them.
set -u
cd "$(dirname "$0")/.."
mkdir -p build
tally=build/tally
: >"$tally"
status=0

stage() {
    name=$1
    shift
    echo "== $name"
    before=$(wc -l <"$tally")
    if ! "$@"; then
        status=1
        # A stage that failed without counting anything counts as one failure.
        [ "$(wc -l <"$tally")" = "$before" ] && echo "$name 0 1" >>"$tally"
    fi
}

stage native sh tools/test-native.sh build/native "$tally"
stage sanitize sh tools/test-sanitize.sh build/sanitize "$tally"
stage fuzz-replay sh tools/fuzz.sh replay build/fuzz "$tally"
stage install sh -c 'make -s install >build/install.log 2>&1 || { cat build/install.log; exit 1; }'
stage r Rscript tools/run-r-tests.R "$tally"
stage valgrind sh tools/valgrind.sh build/valgrind "$tally"
stage docs-install sh tools/test-docs-install.sh "$tally"
stage check sh tools/check-package.sh "$tally"

passed=$(awk '{p += $2} END {print p + 0}' "$tally")
failed=$(awk '{f += $3} END {print f + 0}' "$tally")
[ "$failed" = 0 ] || status=1
echo "tests: $passed passed, $failed failed"
exit $status
