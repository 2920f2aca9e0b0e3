#!/bin/sh
# libFuzzer harnesses of the kernels (tests/native/fuzz), built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Usage: fuzz.sh run BUILD_DIR [SECONDS]      fuzz each harness for SECONDS
#                                             (default 60) from the seeds
#        fuzz.sh replay BUILD_DIR [TALLY]     run each harness once over the
#                                             committed seeds, no fuzzing
#
# A run grows a working corpus in BUILD_DIR/corpus/NAME and never writes to
# the committed seeds; a failing input is saved as BUILD_DIR/crash-*.
set -u
mode=$1
build=$2
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_src=$root/tests/native/fuzz
harnesses="chi_mult chi_biv"
flags="-std=c++17 -O2 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build"
build=$(cd "$build" && pwd)
for name in $harnesses; do
    if ! clang++ $flags -I"$root/src" -I"$root/bench" -I"$fuzz_src" \
            "$fuzz_src/fuzz_$name.cpp" "$root/src/kernels.cpp" "$root/bench/baselines.cpp" -o "$build/fuzz_$name" >"$build/build_$name.log" 2>&1; then
        cat "$build/build_$name.log"
        echo "fuzz: building fuzz_$name failed"
        [ "$mode" = replay ] && echo "fuzz-replay 0 1" >>"${3:-/dev/null}"
        exit 1
    fi
done

status=0
case $mode in
run)
    seconds=${3:-60}
    for name in $harnesses; do
        corpus=$build/corpus/$name
        mkdir -p "$corpus"
        log=$build/fuzz_$name.log
        echo "fuzz_$name: $seconds s"
        # One input takes milliseconds; ten seconds on one is a hang.
        (cd "$build" && ./fuzz_$name -max_total_time="$seconds" -max_len=8192 \
            -timeout=10 -print_final_stats=1 "$corpus" "$fuzz_src/corpus/$name") >"$log" 2>&1
        rc=$?
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
        if [ "$rc" = 0 ]; then
            echo "fuzz_$name: ${runs:-?} executions, no failure ($(ls "$corpus" | wc -l) inputs in the working corpus)"
        else
            status=1
            tail -40 "$log"
            echo "fuzz_$name: FAILED (exit $rc), see $log and $build/crash-*"
        fi
    done
    ;;
replay)
    tally=${3:-/dev/null}
    passed=0 failed=0
    for name in $harnesses; do
        if (cd "$build" && ./fuzz_$name "$fuzz_src/corpus/$name"/*) >"$build/replay_$name.log" 2>&1; then
            passed=$((passed + 1))
            echo "fuzz_$name: $(ls "$fuzz_src/corpus/$name" | wc -l) seed inputs replayed"
        else
            failed=$((failed + 1))
            tail -40 "$build/replay_$name.log"
            echo "fuzz_$name: seed replay FAILED"
        fi
    done
    echo "fuzz-replay $passed $failed" >>"$tally"
    [ "$failed" = 0 ] || status=1
    ;;
*)
    echo "usage: fuzz.sh run|replay BUILD_DIR [SECONDS|TALLY]" >&2
    exit 2
    ;;
esac
exit $status
