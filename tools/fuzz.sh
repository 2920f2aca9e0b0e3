#!/bin/sh
# libFuzzer harnesses of the kernels (tests/native/fuzz).
#
# Usage: fuzz.sh run BUILD_DIR [SECONDS]      fuzz each harness for SECONDS
#                                             (default 60) from the seeds,
#                                             then replay what it found
#        fuzz.sh replay BUILD_DIR [TALLY]     run each harness once over the
#                                             committed seeds, no fuzzing
#
# The search runs a faster build, since a harness spends nearly all its time
# in the kernels' pair loops: UndefinedBehaviorSanitizer only, because
# AddressSanitizer's check of every load costs about two thirds of the
# speed; the kernels' coverage without comparison tracing, whose call on
# every loop test cost three quarters of the rest, while searches without
# it reached the same or more coverage in the same time; and the plain
# reference that the bivariate harness compares against without coverage,
# since its edges do not guide the search. FUZZ_JOBS processes (default 2) search side by side and share
# one working corpus.
# Every input the search kept is then replayed under AddressSanitizer and
# UndefinedBehaviorSanitizer together, so an out-of-bounds access that the
# fast build cannot see still fails the run.
#
# A run grows a working corpus in BUILD_DIR/corpus/NAME and never writes to
# the committed seeds; a failing input is saved as BUILD_DIR/crash-*.
set -u
mode=$1
build=$2
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_src=$root/tests/native/fuzz
kernels="kernels_biv kernels_direct kernels_bitset"
kernel_sources=
for k in $kernels; do kernel_sources="$kernel_sources $root/src/$k.cpp"; done
harnesses="chi_mult chi_biv"
jobs=${FUZZ_JOBS:-2}
common="-std=c++17 -O2 -g -fno-omit-frame-pointer -fno-sanitize-recover=all"
checked_flags="$common -fsanitize=fuzzer,address,undefined"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build"
build=$(cd "$build" && pwd)

# build_harness NAME OUTPUT FLAGS...
build_harness() {
    name=$1
    out=$2
    shift 2
    if ! clang++ "$@" -I"$root/src" -I"$root/bench" -I"$fuzz_src" \
            "$fuzz_src/fuzz_$name.cpp" $kernel_sources "$root/bench/baselines.cpp" \
            -o "$build/$out" >"$build/build_$out.log" 2>&1; then
        cat "$build/build_$out.log"
        echo "fuzz: building $out failed"
        return 1
    fi
}

includes="-I$root/src -I$root/bench -I$fuzz_src"

# The objects that both search builds link, instrumented as above.
build_search_shared() {
    log=$build/build_search_shared.log
    search_kernel_objects=
    for k in $kernels; do search_kernel_objects="$search_kernel_objects $build/search_$k.o"; done
    if ! { (for k in $kernels; do
                clang++ $common -fsanitize=fuzzer-no-link,undefined \
                    -fno-sanitize-coverage=trace-cmp $includes \
                    -c "$root/src/$k.cpp" -o "$build/search_$k.o" || exit 1
            done) &&
           clang++ $common -fsanitize=undefined $includes \
               -c "$root/bench/baselines.cpp" -o "$build/search_baselines.o"; } >"$log" 2>&1; then
        cat "$log"
        echo "fuzz: building the search objects failed"
        return 1
    fi
}

# The search build of harness NAME.
build_search() {
    name=$1
    log=$build/build_search_$name.log
    if ! { clang++ $common -fsanitize=fuzzer-no-link,undefined $includes \
               -c "$fuzz_src/fuzz_$name.cpp" -o "$build/search_$name.o" &&
           clang++ -fsanitize=fuzzer,undefined "$build/search_$name.o" \
               $search_kernel_objects "$build/search_baselines.o" \
               -o "$build/search_$name"; } >"$log" 2>&1; then
        cat "$log"
        echo "fuzz: building search_$name failed"
        return 1
    fi
}

# "cov: C ft: F" of the INITED line of a log: the coverage of the inputs
# that the run started from.
inited_coverage() {
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' "$1" | tail -1
}

if [ "$mode" = run ]; then
    build_search_shared || exit 1
fi
for name in $harnesses; do
    if ! build_harness "$name" "fuzz_$name" $checked_flags; then
        [ "$mode" = replay ] && echo "fuzz-replay 0 1" >>"${3:-/dev/null}"
        exit 1
    fi
    if [ "$mode" = run ]; then
        build_search "$name" || exit 1
    fi
done

status=0
case $mode in
run)
    seconds=${3:-60}
    for name in $harnesses; do
        corpus=$build/corpus/$name
        seeds=$fuzz_src/corpus/$name
        logs=$build/jobs_$name
        rm -rf "$logs"
        mkdir -p "$corpus" "$logs"
        echo "fuzz_$name: $seconds s, $jobs processes"
        # One input takes milliseconds; ten seconds on one is a hang. Each
        # process writes its log to fuzz-N.log in the current directory.
        (cd "$logs" && "$build/search_$name" -jobs="$jobs" -workers="$jobs" \
            -max_total_time="$seconds" -max_len=8192 -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$build/" \
            "$corpus" "$seeds") >"$build/search_$name.log" 2>&1
        rc=$?
        runs=$(cat "$logs"/fuzz-*.log | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' |
               awk '{s += $1} END {print s + 0}')
        found=$(cat "$logs"/fuzz-*.log |
                sed -n 's/^#[0-9]*.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' |
                sort -n -k2 | tail -1)
        if [ "$rc" != 0 ]; then
            status=1
            for log in "$logs"/fuzz-*.log; do tail -40 "$log"; done
            echo "fuzz_$name: FAILED in the search (exit $rc), see $logs and $build/crash-*"
            continue
        fi
        echo "fuzz_$name: $runs executions in the search, no failure; search build at cov ${found% *} ft ${found#* }"

        # Coverage of the seeds alone and of everything found, both measured
        # in the checked build, so that the two figures compare.
        (cd "$build" && ./fuzz_$name -runs=0 "$seeds") >"$build/seeds_$name.log" 2>&1
        replay_log=$build/replay_corpus_$name.log
        if (cd "$build" && ./fuzz_$name -runs=0 -max_len=8192 -timeout=10 \
                "$corpus" "$seeds") >"$replay_log" 2>&1; then
            echo "fuzz_$name: $(ls "$corpus" | wc -l) working-corpus inputs replayed under AddressSanitizer, no failure; $(inited_coverage "$replay_log") (seeds alone: $(inited_coverage "$build/seeds_$name.log"))"
        else
            status=1
            tail -40 "$replay_log"
            echo "fuzz_$name: replay under AddressSanitizer FAILED, see $replay_log"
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
