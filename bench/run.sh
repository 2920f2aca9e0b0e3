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
# The kernel objects as R builds them, and the driver with the plain
# transcriptions, which reaches the kernels' internals through
# src/kernels_internal.h.
objects=
for f in src/kernels_biv.cpp src/kernels_direct.cpp src/kernels_bitset.cpp \
         bench/baselines.cpp bench/previous_kernels.cpp bench/bench_kernels.cpp; do
    $CXX $FLAGS -Isrc -Ibench -c "$f" -o "$out/$(basename "$f" .cpp).o"
    objects="$objects $out/$(basename "$f" .cpp).o"
done
$CXX $FLAGS -o "$out/bench_kernels" $objects
"$out/bench_kernels" "$@"
echo
${RSCRIPT:-Rscript} bench/bench_chivals2.R "$@"
${RSCRIPT:-Rscript} bench/bench_r_layer.R "$@"
