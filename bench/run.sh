#!/bin/sh
# `make bench`: builds the kernel benchmark with the compiler and flags R
# builds packages with (so the figures are those users get), runs it, then
# times the R entry point end to end. Extra arguments go to the driver
# (--quick for a smoke run).
set -eu
cd "$(dirname "$0")/.."
out=build/bench
mkdir -p "$out"
R=${R:-R}
CXX=$($R CMD config CXX17)
FLAGS="$($R CMD config CXX17STD) $($R CMD config CXX17FLAGS) $($R CMD config CXXPICFLAGS)"
echo "compiler: $CXX $FLAGS"
# bench_kernels.cpp compiles src/kernels.cpp into itself (see there).
for f in bench/baselines.cpp bench/bench_kernels.cpp; do
    $CXX $FLAGS -c "$f" -o "$out/$(basename "$f" .cpp).o"
done
$CXX $FLAGS -o "$out/bench_kernels" "$out/baselines.o" "$out/bench_kernels.o"
"$out/bench_kernels" "$@"
echo
${RSCRIPT:-Rscript} bench/bench_chivals2.R "$@"
