#!/bin/sh
# Builds and runs the native kernel tests (GoogleTest under CTest), without R.
# Usage: test-native.sh BUILD_DIR [TALLY_FILE]
set -u
build=$1
tally=${2:-/dev/null}
src=$(dirname "$0")/../tests/native
if ! { cmake -S "$src" -B "$build" >"$build.log" 2>&1 &&
       cmake --build "$build" -j 2 >>"$build.log" 2>&1; }; then
    cat "$build.log"
    echo "native: build failed"
    echo "native 0 1" >>"$tally"
    exit 1
fi
(cd "$build" && ctest --output-on-failure -j 2) | tee "$build.ctest.log"
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$build.ctest.log")
total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
if [ -z "$total" ]; then
    echo "native 0 1" >>"$tally"
    exit 1
fi
echo "native $((total - failed)) $failed" >>"$tally"
[ "$failed" = 0 ]
