#!/bin/sh
# Builds and runs the native kernel tests (GoogleTest under CTest), without R.
# Usage: test-native.sh BUILD_DIR [TALLY_FILE [STAGE_NAME [CMAKE_ARG...]]]
# Extra CMake arguments select another compiler or flags (the sanitizer
# build passes clang++ with ASan/UBSan); each such build needs its own
# BUILD_DIR, since CMake fixes the compiler of a build directory.
set -u
build=$1
tally=${2:-/dev/null}
name=${3:-native}
[ $# -ge 3 ] && shift 3 || shift $#
src=$(dirname "$0")/../tests/native
mkdir -p "$(dirname "$build")"
if ! { cmake -S "$src" -B "$build" "$@" >"$build.log" 2>&1 &&
       cmake --build "$build" -j 2 >>"$build.log" 2>&1; }; then
    cat "$build.log"
    echo "$name: build failed"
    echo "$name 0 1" >>"$tally"
    exit 1
fi
(cd "$build" && ctest --output-on-failure -j 2) | tee "$build.ctest.log"
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$build.ctest.log")
total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
if [ -z "$total" ]; then
    echo "$name 0 1" >>"$tally"
    exit 1
fi
echo "$name $((total - failed)) $failed" >>"$tally"
[ "$failed" = 0 ]
