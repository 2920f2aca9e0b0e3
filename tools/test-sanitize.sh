#!/bin/sh
# The native kernel tests built with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer. No recovery: the first report aborts the test
# program, so CTest counts it as failed. LeakSanitizer (part of ASan on
# Linux) also fails a program that ends with heap memory still allocated.
# Usage: test-sanitize.sh BUILD_DIR [TALLY_FILE]
set -u
build=$1
tally=${2:-/dev/null}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec sh "$(dirname "$0")/test-native.sh" "$build" "$tally" sanitize \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    "-DCMAKE_CXX_FLAGS=$flags" \
    -DBRENZEL_SANITIZE=ON
