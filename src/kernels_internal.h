// What the kernel files share: the floating-point contract, the vector
// types of the counting loops, the choice of instruction-set path, the
// floating-point mode every kernel computes in, the helpers of both
// multivariate methods, and the internal entry points that the native
// tests and the benchmark drive directly. Nothing here is exported from
// the library: the inline helpers are copied into each object, and the
// functions declared here have hidden visibility.
#ifndef BRENZEL_KERNELS_INTERNAL_H
#define BRENZEL_KERNELS_INTERNAL_H

#include "kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define BRENZEL_X86_64 1
// 64-bit Windows aligns the stack to 16 bytes only, and GCC has addressed
// wide stack slots there with aligned moves, which fault (GCC PR 54412).
// Until the compilers of Rtools are shown not to (by
// tools/check-stack-alignment.sh on their RTL), Windows counts on the
// baseline path; BRENZEL_WINDOWS_WIDE_PATHS builds the wide paths there,
// as the cross-platform tests do.
#if !defined(_WIN32) || defined(BRENZEL_WINDOWS_WIDE_PATHS)
#define BRENZEL_WIDE_PATHS 1
#endif
#endif

// Every statistic is fixed to the last bit by its order of operations;
// contracting a*b + c into one fused multiply-add would change those bits.
// (The flag that says so, -ffp-contract=off, is not portable enough for a
// package's Makevars; these pragmas reach every function defined after
// them in each kernel file.)
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Functions shared between the kernel objects, or reached by the native
// tests, stay inside the library.
#if defined(_WIN32)
#define BRENZEL_INTERNAL
#else
#define BRENZEL_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace brenzel {

/* ------------------------------------------------------------------------
 * Vectors of two
 *
 * g++ at -O2 on the baseline x86-64 ISA (the flags R builds packages with)
 * does not turn a comparison of doubles into a mask by itself, so the hot
 * loops are written with GCC/clang vector extensions. 16-byte vectors of
 * two doubles are the widest that baseline (SSE2) has, and every target
 * with 16-byte vectors runs them. Other compilers get plain loops.
 * ---------------------------------------------------------------------- */

#if defined(__GNUC__)
typedef double DoublePair __attribute__((vector_size(16)));
typedef std::int64_t LanePair __attribute__((vector_size(16)));

inline DoublePair load_pair(const double *p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);  // an unaligned load
    return v;
}

inline int lane_sum(LanePair v) { return static_cast<int>(v[0] + v[1]); }

// Pass flags of two candidates: all ones where a candidate passes. Kept
// unsigned: g++ rewrites an AND of two signed comparison masks as a lane
// select, and without SSE4.1 blends it then falls back to scalar code.
typedef std::uint64_t MaskPair __attribute__((vector_size(16)));

inline int lane_sum(MaskPair v) { return static_cast<int>(v[0] + v[1]); }
#endif

#if defined(__GNUC__)
// The same vectors in a width of 2, 4 or 8 doubles: the loops written once
// over `width` compile to 16-byte code in baseline functions and to AVX2 or
// AVX-512 code in the functions that carry those targets (see below). Wide
// vectors cross no function boundary (only references to them do), so no
// call depends on how a target passes them.
template <int width>
struct Lanes {
    typedef double Doubles __attribute__((vector_size(8 * width)));
    typedef std::int64_t Counts __attribute__((vector_size(8 * width)));
};

#define BRENZEL_ALWAYS_INLINE __attribute__((always_inline)) inline

// All lanes of v set to `value`.
template <typename Vector, typename Value>
BRENZEL_ALWAYS_INLINE void fill_lanes(Vector *v, Value value) {
    for (std::size_t k = 0; k < sizeof(Vector) / sizeof(Value); ++k) (*v)[k] = value;
}

// The sum of v's 64-bit lanes.
template <typename Vector>
BRENZEL_ALWAYS_INLINE int sum_of_lanes(const Vector &v) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < sizeof(Vector) / sizeof(std::int64_t); ++k) sum += v[k];
    return static_cast<int>(sum);
}
#endif

/* ------------------------------------------------------------------------
 * Instruction-set paths
 *
 * R builds packages for the baseline x86-64, whose widest vectors hold two
 * doubles. Most machines running R today have AVX2 (four) and many have
 * AVX-512 (eight), so the pair-counting loops of chi_biv and
 * chi_mult_direct come in those widths too, compiled with `target`
 * attributes and chosen at each call from what the processor reports (a
 * small call takes the baseline without asking; see chosen_path). The
 * choice is made afresh every call and kept nowhere. Only comparing and
 * counting run in the wide variants: every floating-point statistic is
 * computed by the same baseline code whichever path counted, so the paths
 * cannot differ in a single bit. Other compilers and processors get the
 * baseline.
 * ---------------------------------------------------------------------- */

#if defined(BRENZEL_WIDE_PATHS)
#define BRENZEL_AVX2 __attribute__((target("avx2")))
#define BRENZEL_AVX512 __attribute__((target("avx512f")))
#endif

// Which loops count. path_best is what the exported kernels ask for; the
// others force one path (the native tests and the benchmark use them).
enum CountingPath { path_best, path_baseline, path_avx2, path_avx512 };

#if defined(BRENZEL_WIDE_PATHS)
// The register states the operating system saves on a context switch
// (XCR0). Wide registers are usable only when it saves them.
inline unsigned saved_register_states() {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}
#endif

// The wide paths this processor, and the operating system, run.
struct WidePaths {
    bool avx2, avx512;
};

// One query: CPUID leaf 1 (has the operating system enabled XSAVE?),
// XGETBV (which register states does it save?) and CPUID leaf 7 (AVX2,
// AVX-512F), read directly and kept nowhere. (__builtin_cpu_supports would
// read a table that libgcc fills in from a constructor of its own, linked
// into the library with the table.) Inside a virtual machine every CPUID
// traps to the hypervisor and costs microseconds, so there are exactly
// two: __get_cpuid would ask leaf 0 for the highest leaf before each, and
// leaf 7 needs no such check once leaf 1 reports OSXSAVE, since a processor
// with XSAVE has XSAVE's own leaf 0xD, and so every leaf up to it.
inline WidePaths wide_paths_here() {
    WidePaths paths = {false, false};
#if defined(BRENZEL_WIDE_PATHS)
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & bit_OSXSAVE)) return paths;
    const unsigned states = saved_register_states();
    const unsigned sse_avx = 0x6u;             // XMM and YMM state
    const unsigned sse_avx_avx512 = 0xE6u;     // and opmask, ZMM_Hi256, Hi16_ZMM
    if ((states & sse_avx) != sse_avx) return paths;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    paths.avx2 = (ebx & bit_AVX2) != 0;
    paths.avx512 = (ebx & bit_AVX512F) != 0 &&
                   (states & sse_avx_avx512) == sse_avx_avx512;
#endif
    return paths;
}

// Whether this processor, and the operating system, can run `path`.
inline bool path_runs_here(CountingPath path) {
    if (path == path_best || path == path_baseline) return true;
    const WidePaths paths = wide_paths_here();
    return path == path_avx2 ? paths.avx2 : paths.avx512;
}

// Below this many comparisons a call counts on the baseline path without
// asking the processor: a query costs about 1.5 us on one virtual machine
// and 17 us on another (two CPUID traps), which is what about 65,000
// comparisons of the baseline loops take beyond those of the widest one.
// Many small calls are the common case of chi-plots: tens to hundreds of
// observations, a permutation test's thousand replicates, every pair of
// chipairs().
const double small_call_comparisons = 65536.0;

// The path a call of `comparisons` comparisons takes: the one asked for, or
// for path_best the baseline for a small call and otherwise the widest this
// processor runs.
inline CountingPath chosen_path(CountingPath requested, double comparisons) {
    if (requested != path_best) return requested;
    if (comparisons < small_call_comparisons) return path_baseline;
    const WidePaths paths = wide_paths_here();
    if (paths.avx512) return path_avx512;
    if (paths.avx2) return path_avx2;
    return path_baseline;
}

/* ------------------------------------------------------------------------
 * Floating-point mode
 *
 * Every kernel computes in the IEEE default mode whatever mode its caller
 * is in. A library built with -ffast-math, once loaded into the R process,
 * sets flush-to-zero (FTZ) and denormals-are-zero (DAZ) in the thread's
 * MXCSR. With DAZ a subnormal reads as zero: the wide direct loops test
 * "v > 0" as "-v <= -(smallest subnormal)", which would become "-v <= 0" and
 * pass every zero; with FTZ a product of many small proportions in
 * chi_from_counts would become 0. So each kernel saves the caller's MXCSR,
 * computes with round-to-nearest, every exception masked and neither FTZ
 * nor DAZ, and restores the caller's mode on return, keeping the sticky
 * exception flags raised meanwhile.
 *
 * On arm64 the mode lives in FPCR: flush-to-zero (FZ, and FZ16 for half
 * precision), the alternate handling of FEAT_AFP (AH, FIZ, NEP, which also
 * flush inputs), default NaN, rounding and the trap enables. The kernel
 * clears them all while it runs. The sticky flags live apart, in FPSR, so
 * nothing needs keeping. FPCR is written only when it differs, since a
 * write may stall the pipeline.
 * ---------------------------------------------------------------------- */

#if defined(BRENZEL_X86_64)
typedef unsigned FloatMode;

const unsigned mxcsr_flags = 0x3Fu;     // sticky exception flags
const unsigned mxcsr_default = 0x1F80u;  // all masked, nearest, no FTZ/DAZ

inline FloatMode enter_ieee_mode() {
    const unsigned caller = _mm_getcsr();
    _mm_setcsr(mxcsr_default | (caller & mxcsr_flags));
    return caller;
}

inline void leave_ieee_mode(FloatMode caller) {
    _mm_setcsr(caller | (_mm_getcsr() & mxcsr_flags));
}
#elif defined(__GNUC__) && defined(__aarch64__)
typedef std::uint64_t FloatMode;

// FIZ, AH, NEP (bits 0-2), the trap enables IOE..IXE and IDE (8-12, 15),
// FZ16 (19), RMode (22-23), FZ (24), DN (25) and AHP (26). All clear is
// the IEEE default; the bits of features a processor lacks read as zero.
const std::uint64_t fpcr_mode_bits = 0x07C89F07u;

inline std::uint64_t read_fpcr() {
    std::uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}

inline void write_fpcr(std::uint64_t fpcr) {
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
}

inline FloatMode enter_ieee_mode() {
    const std::uint64_t caller = read_fpcr();
    if (caller & fpcr_mode_bits) write_fpcr(caller & ~fpcr_mode_bits);
    return caller;
}

inline void leave_ieee_mode(FloatMode caller) {
    if (caller & fpcr_mode_bits) write_fpcr(caller);
}
#else
typedef int FloatMode;
inline FloatMode enter_ieee_mode() { return 0; }
inline void leave_ieee_mode(FloatMode) {}
#endif

/* ------------------------------------------------------------------------
 * Shared by both multivariate methods
 * ---------------------------------------------------------------------- */

// The statistic of one observation from its joint count and its K block
// counts (kernels_direct.cpp).
BRENZEL_INTERNAL double chi_from_counts(int joint, const int *block_counts,
                                        int K, int n);

// End column (exclusive) of a block of `size` columns starting at `start`.
// A size below 1 gives an empty block (end == start) and a block reaching
// past column d is cut there, so no caller ever reads outside X.
inline int block_end(int start, int size, int d) {
    if (size < 1 || start >= d) return start;
    const std::int64_t end = static_cast<std::int64_t>(start) + size;
    return end > d ? d : static_cast<int>(end);
}

// Index of the last block that has columns, or -1 if none has.
inline int last_block_with_columns(const int *D, int K, int d) {
    int last = -1, start = 0;
    for (int k = 0; k < K; ++k) {
        const int end = block_end(start, D[k], d);
        if (end > start) last = k;
        start = end;
    }
    return last;
}

/* ------------------------------------------------------------------------
 * Internal entry points, for the native tests and the benchmark
 * ---------------------------------------------------------------------- */

// chi_biv and chi_mult_direct with their counting forced onto `path`
// (path_best: what the exported kernels do).
BRENZEL_INTERNAL void chi_biv_on_path(const double *x, const double *y, int n,
                                      double *lambda, double *chi, int *index,
                                      int *n_kept, CountingPath path);
BRENZEL_INTERNAL void chi_mult_direct_on_path(const double *X, int n, int d,
                                              const int *D, int K, double *result,
                                              double *work, int *block_counts,
                                              CountingPath path);

// chi_mult with the bitset method taking its references `chunk_rows` at a
// time (0: the size chi_mult chooses), so that the native tests can cross
// chunk edges at small n.
BRENZEL_INTERNAL void chi_mult_in_chunks(const double *X, int n, int d, const int *D,
                                         int K, double *result, double *work,
                                         int *block_counts, int chunk_rows);

// The bivariate loop of a path: adds, over the j in [begin, end), the
// counts of `refs` references (x_refs[r], y_refs[r]) to counts[r]. Every
// j counts, a reference's own pair too.
struct BivCounts {
    int x, y, xy;
};
typedef void (*BlockCounter)(const double *x, const double *y, int begin, int end,
                             const double *x_refs, const double *y_refs,
                             BivCounts *counts);
struct BivLoop {
    BlockCounter count;
    int refs;  // references per block
};
BRENZEL_INTERNAL BivLoop biv_loop_for(CountingPath path);

// Candidates after which the wide block loops empty their packed counts.
const int biv_packed_run = 1 << 20;

// The wide direct loops' column test for one reference value: candidate v
// passes when (v ^ flip) <= threshold (see kernels_direct.cpp).
struct ColumnTest {
    std::uint64_t flip;
    double threshold;
};
BRENZEL_INTERNAL ColumnTest column_test_for(double reference);

// The blocks that have columns, as the wide loops see them: blocks without
// columns are passed by everybody and need no test. Their tested columns
// follow each other in block order.
const int max_wide_columns = 16;

struct WideLayout {
    int n_blocks;                      // blocks with columns
    int n_columns;                     // their columns, in all
    int uniform_size;                  // the size shared by all, or 0
    int size[max_wide_columns];        // columns of each
    int block[max_wide_columns];       // its position k in D
    int column[max_wide_columns];      // X column of each tested column
};

// False when the layout has more columns than the wide loops hold.
BRENZEL_INTERNAL bool wide_layout_of(const int *D, int K, int d, WideLayout *layout);

// Adds, for each of a loop's references, the candidates in [begin, end)
// passing each block with columns (counts[0 .. n_blocks-1]) and passing
// all of them (counts[n_blocks]). columns[c] is the c-th tested column of
// X; reference r's test of it is tests[r * max_wide_columns + c], its
// counts start at counts[r * (max_wide_columns + 1)].
typedef void (*ChunkCounter)(const double *const *columns,
                             const ColumnTest *tests, const WideLayout *layout,
                             int begin, int end, int *counts);
// same_signs, where a layout has one, counts same_refs references whose
// tests share one flip per column (their values have the same signs), the
// first reference's flips standing for all.
// With joint_only set (blocks of one column), same_signs counts the joint
// passes alone, and the block counts come from ranks in sorted columns.
struct ChunkLoop {
    ChunkCounter count;
    int refs;  // references per call
    ChunkCounter same_signs;
    int same_refs;
    bool joint_only;
};

// The chunk loop for a path and layout, or a null one for the baseline,
// which counts on the row-major copy instead.
BRENZEL_INTERNAL ChunkLoop chunk_loop_for(CountingPath path, const WideLayout *layout);

// The bitset method's word, and its count of the set bits of a & b over
// `words` words.
typedef std::uint64_t Word;
BRENZEL_INTERNAL int count_bits_of_and(const Word *a, const Word *b,
                                       std::size_t words);

}  // namespace brenzel

#endif
