#include "kernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

// Every statistic below is fixed to the last bit by its order of operations;
// contracting a*b + c into one fused multiply-add would change those bits.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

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

/* ------------------------------------------------------------------------
 * Instruction-set paths
 *
 * R builds packages for the baseline x86-64, whose widest vectors hold two
 * doubles. Most machines running R today have AVX2 (four) and many have
 * AVX-512 (eight), so the pair-counting loops of chi_biv and
 * chi_mult_direct come in those widths too, compiled with `target`
 * attributes and chosen at each call from what the processor reports. The
 * choice is made afresh every call and kept nowhere. Only comparing and
 * counting run in the wide variants: every floating-point statistic is
 * computed by the same baseline code whichever path counted, so the paths
 * cannot differ in a single bit. Other compilers and processors get the
 * baseline.
 * ---------------------------------------------------------------------- */

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#define BRENZEL_WIDE_PATHS 1
#endif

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

// Whether this processor, and the operating system, can run `path`. Asked
// of CPUID at every call and kept nowhere. (__builtin_cpu_supports would
// read a table that libgcc fills in from a constructor of its own, linked
// into the library with the table; reading CPUID directly needs neither.)
inline bool path_runs_here(CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path != path_avx2 && path != path_avx512) return true;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE))
        return false;
    const unsigned states = saved_register_states();
    const unsigned sse_avx = 0x6u;             // XMM and YMM state
    const unsigned sse_avx_avx512 = 0xE6u;     // and opmask, ZMM_Hi256, Hi16_ZMM
    if ((states & sse_avx) != sse_avx) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    if (path == path_avx2) return (ebx & bit_AVX2) != 0;
    return (ebx & bit_AVX512F) != 0 && (states & sse_avx_avx512) == sse_avx_avx512;
#else
    return path == path_best || path == path_baseline;
#endif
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
 * ---------------------------------------------------------------------- */

#if defined(BRENZEL_WIDE_PATHS)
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
#else
typedef int FloatMode;
inline FloatMode enter_ieee_mode() { return 0; }
inline void leave_ieee_mode(FloatMode) {}
#endif

// The path a call takes: the one asked for, or for path_best the widest
// this processor runs.
inline CountingPath chosen_path(CountingPath requested) {
    if (requested != path_best) return requested;
    if (path_runs_here(path_avx512)) return path_avx512;
    if (path_runs_here(path_avx2)) return path_avx2;
    return path_baseline;
}

/* ------------------------------------------------------------------------
 * Bivariate chi-plot values
 * ---------------------------------------------------------------------- */

// The three counts of one reference observation: the others at or below it
// in x, in y, and in both.
struct BivCounts {
    int x, y, xy;
};

// Adds j's contribution to the counts of the reference (xi, yi).
inline void add_one_pair(double xj, double yj, double xi, double yi,
                         BivCounts *counts) {
    const int below_x = xj <= xi;
    const int below_y = yj <= yi;
    counts->x += below_x;
    counts->y += below_y;
    counts->xy += below_x & below_y;
}

// Counts, over the j in [begin, end), for two references at once: every
// x[j], y[j] loaded serves both. From n in the tens of thousands x and y
// no longer fit in the first-level cache, and loading them, not comparing,
// becomes the limit.
//
// No data-dependent branch: on random data "x[j] <= xi" is a coin flip, and
// a branch on it would be mispredicted half the time. Each comparison
// becomes a 0/1 (an all-ones lane in the vector version) that is summed.
#if defined(__GNUC__)
// See "Vectors of two" above: each comparison of two vectors yields a lane
// of all ones (-1) where it holds, so subtracting the mask counts.
void add_counts_for_two(const double *x, const double *y, int begin, int end,
                        double x_first, double y_first, double x_second,
                        double y_second, BivCounts *first, BivCounts *second) {
    const DoublePair xf = {x_first, x_first}, yf = {y_first, y_first};
    const DoublePair xs = {x_second, x_second}, ys = {y_second, y_second};
    // Named locals, not an array, so that all six stay in registers.
    LanePair first_x = {0, 0}, first_y = {0, 0}, first_xy = {0, 0};
    LanePair second_x = {0, 0}, second_y = {0, 0}, second_xy = {0, 0};
    // Bounds are compared as differences: end - j cannot overflow where
    // j + 2 would, for end up to INT_MAX.
    int j = begin;
    for (; end - j >= 2; j += 2) {
        const DoublePair xj = load_pair(x + j);
        const DoublePair yj = load_pair(y + j);
        const LanePair below_xf = (LanePair)(xj <= xf);
        const LanePair below_yf = (LanePair)(yj <= yf);
        const LanePair below_xs = (LanePair)(xj <= xs);
        const LanePair below_ys = (LanePair)(yj <= ys);
        first_x -= below_xf;
        first_y -= below_yf;
        first_xy -= below_xf & below_yf;
        second_x -= below_xs;
        second_y -= below_ys;
        second_xy -= below_xs & below_ys;
    }
    first->x += lane_sum(first_x);
    first->y += lane_sum(first_y);
    first->xy += lane_sum(first_xy);
    second->x += lane_sum(second_x);
    second->y += lane_sum(second_y);
    second->xy += lane_sum(second_xy);
    if (j < end) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}
#else
void add_counts_for_two(const double *x, const double *y, int begin, int end,
                        double x_first, double y_first, double x_second,
                        double y_second, BivCounts *first, BivCounts *second) {
    for (int j = begin; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}
#endif

typedef void (*PairCounter)(const double *, const double *, int, int, double,
                            double, double, double, BivCounts *, BivCounts *);

#if defined(BRENZEL_WIDE_PATHS)
// The same counts four j at a time (AVX2). Both pair loops use the ordered,
// quiet "<=", which is false with a NaN on either side, as in the baseline.
BRENZEL_AVX2 inline int lane_sum_avx2(__m256i v) {
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), v);
    return static_cast<int>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

BRENZEL_AVX2 void add_counts_for_two_avx2(const double *x, const double *y,
                                          int begin, int end, double x_first,
                                          double y_first, double x_second,
                                          double y_second, BivCounts *first,
                                          BivCounts *second) {
    const __m256d xf = _mm256_set1_pd(x_first), yf = _mm256_set1_pd(y_first);
    const __m256d xs = _mm256_set1_pd(x_second), ys = _mm256_set1_pd(y_second);
    __m256i first_x = _mm256_setzero_si256(), first_y = first_x, first_xy = first_x;
    __m256i second_x = first_x, second_y = first_x, second_xy = first_x;
    int j = begin;
    for (; end - j >= 4; j += 4) {
        const __m256d xj = _mm256_loadu_pd(x + j);
        const __m256d yj = _mm256_loadu_pd(y + j);
        const __m256i below_xf = _mm256_castpd_si256(_mm256_cmp_pd(xj, xf, _CMP_LE_OQ));
        const __m256i below_yf = _mm256_castpd_si256(_mm256_cmp_pd(yj, yf, _CMP_LE_OQ));
        const __m256i below_xs = _mm256_castpd_si256(_mm256_cmp_pd(xj, xs, _CMP_LE_OQ));
        const __m256i below_ys = _mm256_castpd_si256(_mm256_cmp_pd(yj, ys, _CMP_LE_OQ));
        first_x = _mm256_sub_epi64(first_x, below_xf);
        first_y = _mm256_sub_epi64(first_y, below_yf);
        first_xy = _mm256_sub_epi64(first_xy, _mm256_and_si256(below_xf, below_yf));
        second_x = _mm256_sub_epi64(second_x, below_xs);
        second_y = _mm256_sub_epi64(second_y, below_ys);
        second_xy = _mm256_sub_epi64(second_xy, _mm256_and_si256(below_xs, below_ys));
    }
    first->x += lane_sum_avx2(first_x);
    first->y += lane_sum_avx2(first_y);
    first->xy += lane_sum_avx2(first_xy);
    second->x += lane_sum_avx2(second_x);
    second->y += lane_sum_avx2(second_y);
    second->xy += lane_sum_avx2(second_xy);
    for (; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}

// Eight j at a time (AVX-512): each comparison gives a bit mask, and each
// count is a vector of eight lane counts that a masked add advances.
BRENZEL_AVX512 inline int lane_sum_avx512(__m512i v) {
    alignas(64) std::int64_t lanes[8];
    _mm512_store_si512(lanes, v);
    std::int64_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += lanes[k];
    return static_cast<int>(sum);
}

BRENZEL_AVX512 void add_counts_for_two_avx512(const double *x, const double *y,
                                              int begin, int end, double x_first,
                                              double y_first, double x_second,
                                              double y_second, BivCounts *first,
                                              BivCounts *second) {
    const __m512d xf = _mm512_set1_pd(x_first), yf = _mm512_set1_pd(y_first);
    const __m512d xs = _mm512_set1_pd(x_second), ys = _mm512_set1_pd(y_second);
    const __m512i one = _mm512_set1_epi64(1);
    __m512i first_x = _mm512_setzero_si512(), first_y = first_x, first_xy = first_x;
    __m512i second_x = first_x, second_y = first_x, second_xy = first_x;
    int j = begin;
    for (; end - j >= 8; j += 8) {
        const __m512d xj = _mm512_loadu_pd(x + j);
        const __m512d yj = _mm512_loadu_pd(y + j);
        const __mmask8 below_xf = _mm512_cmp_pd_mask(xj, xf, _CMP_LE_OQ);
        const __mmask8 below_yf = _mm512_cmp_pd_mask(yj, yf, _CMP_LE_OQ);
        const __mmask8 below_xs = _mm512_cmp_pd_mask(xj, xs, _CMP_LE_OQ);
        const __mmask8 below_ys = _mm512_cmp_pd_mask(yj, ys, _CMP_LE_OQ);
        first_x = _mm512_mask_add_epi64(first_x, below_xf, first_x, one);
        first_y = _mm512_mask_add_epi64(first_y, below_yf, first_y, one);
        first_xy = _mm512_mask_add_epi64(first_xy, below_xf & below_yf, first_xy, one);
        second_x = _mm512_mask_add_epi64(second_x, below_xs, second_x, one);
        second_y = _mm512_mask_add_epi64(second_y, below_ys, second_y, one);
        second_xy = _mm512_mask_add_epi64(second_xy, below_xs & below_ys, second_xy, one);
    }
    first->x += lane_sum_avx512(first_x);
    first->y += lane_sum_avx512(first_y);
    first->xy += lane_sum_avx512(first_xy);
    second->x += lane_sum_avx512(second_x);
    second->y += lane_sum_avx512(second_y);
    second->xy += lane_sum_avx512(second_xy);
    for (; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}
#endif

// The pair loop of a path (one the processor runs).
inline PairCounter pair_counter_for(CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return add_counts_for_two_avx512;
    if (path == path_avx2) return add_counts_for_two_avx2;
#else
    (void)path;
#endif
    return add_counts_for_two;
}

// 4 * (1/(n-1) - 0.5)^2, doubling before squaring: the rounding of this
// exact sequence decides which borderline observations are kept.
inline double lambda_threshold(double n_minus_one) {
    double r = 1.0 / n_minus_one;
    r = r - 0.5;
    r = r + r;
    return r * r;
}

// Where kept observations go, and how many have been written so far.
struct BivOutput {
    double *lambda, *chi;
    int *index;
    int kept;
};

// Statistics of observation i from its counts; written to the next output
// entry if its lambda lies inside the threshold and its variance term is
// not zero.
inline void keep_if_inside(BivCounts counts, int i, double n_others,
                           double threshold, BivOutput *out) {
    const double px = static_cast<double>(counts.x) / n_others;
    const double py = static_cast<double>(counts.y) / n_others;
    const double a = px - 0.5;
    const double b = py - 0.5;
    // A zero or NaN product counts as "same side" (+4).
    const double sign = (a * b < 0.0) ? -4.0 : 4.0;
    const double a2 = a * a;
    const double b2 = b * b;
    const double larger_square = a2 > b2 ? a2 : b2;
    const double lam = larger_square * sign;
    if (std::fabs(lam) >= threshold) return;  // NaN passes

    // Grouped exactly as ((1 - px)(px py))(1 - py); regrouping moves bits.
    const double variance = ((1.0 - px) * (px * py)) * (1.0 - py);
    if (variance == 0.0) return;  // NaN passes

    const double joint = static_cast<double>(counts.xy) / n_others;
    out->lambda[out->kept] = lam;
    out->chi[out->kept] = (joint - px * py) / std::sqrt(variance);
    out->index[out->kept] = i + 1;
    ++out->kept;
}

/* ------------------------------------------------------------------------
 * Multivariate statistic from counts
 * ---------------------------------------------------------------------- */

// A count as a proportion of n, kept away from 0 and 1 so that the
// variance term below cannot vanish for n >= 2. The second test sees the
// value left by the first (for n = 1 both fire and the proportion is 0).
inline double clamped_proportion(int count, double n_obs) {
    double p = static_cast<double>(count) / n_obs;
    if (p < 1e-8) p = 1.0 / n_obs;
    if (p > 0.99999999) p = 1.0 - (1.0 / n_obs);
    return p;
}

}  // namespace

// Standardised difference between the joint proportion p0 and the product P
// of the K block proportions: (p0 - P) sqrt(n) / sqrt((1 - S P) P) with
// S = 1 + sum (1 - pk) / pk. Nothing is guarded: a zero or negative
// variance term gives +-Inf or NaN, which callers report as they are.
// Internal: the native tests reach it by compiling this file into their
// own program.
static double chi_from_counts(int joint, const int *block_counts, int K,
                              int n) {
    const double n_obs = static_cast<double>(n);
    const double p0 = clamped_proportion(joint, n_obs);
    double product = 1.0;
    double odds_sum = 1.0;
    for (int k = 0; k < K; ++k) {
        const double pk = clamped_proportion(block_counts[k], n_obs);
        product = product * pk;
        odds_sum = odds_sum + (1.0 - pk) / pk;
    }
    const double numerator = (p0 - product) * std::sqrt(n_obs);
    const double variance = (1.0 - odds_sum * product) * product;
    return numerator / std::sqrt(variance);
}

namespace {

/* ------------------------------------------------------------------------
 * Shared by both multivariate counting methods
 * ---------------------------------------------------------------------- */

// End column (exclusive) of a block of `size` columns starting at `start`.
// A size below 1 gives an empty block (end == start) and a block reaching
// past column d is cut there, so no caller ever reads outside X.
inline int block_end(int start, int size, int d) {
    if (size < 1 || start >= d) return start;
    const std::int64_t end = static_cast<std::int64_t>(start) + size;
    return end > d ? d : static_cast<int>(end);
}

// Index of the last block that has columns, or -1 if none has.
int last_block_with_columns(const int *D, int K, int d) {
    int last = -1, start = 0;
    for (int k = 0; k < K; ++k) {
        const int end = block_end(start, D[k], d);
        if (end > start) last = k;
        start = end;
    }
    return last;
}

/* ------------------------------------------------------------------------
 * Direct counting
 * ---------------------------------------------------------------------- */

// Row-major copy, so that one observation's d values are contiguous while
// pairs are compared. Copied as doubles, bit for bit (NaN payloads and the
// sign of zero survive).
void copy_row_major(const double *X, int n, int d, double *work) {
    if (d <= 0) return;
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const std::size_t n_cols = static_cast<std::size_t>(d);
    for (std::size_t i = 0; i < n_rows; ++i) {
        double *row = work + i * n_cols;
        for (std::size_t c = 0; c < n_cols; ++c) row[c] = X[i + c * n_rows];
    }
}

#if defined(__GNUC__)
// Candidates are tested a tile at a time: for one reference, the tile's
// pass flags for the current block and for all blocks so far live in two
// small arrays on the stack, and each column is applied to the whole tile
// in one loop with no data-dependent branch (the early exit of a
// one-candidate-at-a-time loop is a coin flip on random data, and its
// mispredictions cost more than testing every column). 128 candidates keep
// a tile's rows and flags in the first-level cache for d up to about 16.
const int tile_size = 128;
const int tile_pairs = tile_size / 2;

// Column c of two candidate rows, as one vector.
inline DoublePair column_of_two(const double *first_row,
                                const double *second_row, int c) {
    const DoublePair v = {first_row[c], second_row[c]};
    return v;
}

// The column test of two candidates against the reference value r: with a
// positive reference a candidate passes at or below it, otherwise strictly
// above it. Comparisons with NaN are false, so NaN on either side fails.
template <bool positive_reference>
inline MaskPair passes_two(DoublePair candidates, DoublePair r) {
    return positive_reference ? (MaskPair)(candidates <= r)
                              : (MaskPair)(candidates > r);
}

// Tests of column c, and of column c + 1 too when two_columns, for the
// candidate pair in first_row and second_row; a candidate passes only if
// it passes both.
template <bool positive_a, bool positive_b, bool two_columns>
inline MaskPair passes_columns(const double *first_row,
                               const double *second_row, int c, DoublePair ra,
                               DoublePair rb) {
    MaskPair pass =
        passes_two<positive_a>(column_of_two(first_row, second_row, c), ra);
    if (two_columns)
        pass &= passes_two<positive_b>(
            column_of_two(first_row, second_row, c + 1), rb);
    return pass;
}

// How a finished block meets the joint flags of the tile: the first block
// with columns stores its passes, later ones narrow them, and the last one
// only counts, so the joint flags need no setup and no final pass.
enum JointFold {
    fold_store,        // first block with columns
    fold_narrow,       // between the first and the last
    fold_count_with,   // last block: count joint flags AND passes
    fold_count_alone,  // the only block with columns: count its passes
};

template <JointFold fold>
inline void fold_into_joint(MaskPair pass, MaskPair *joint_flags,
                            MaskPair *joint_count) {
    if (fold == fold_store) *joint_flags = pass;
    if (fold == fold_narrow) *joint_flags &= pass;
    if (fold == fold_count_with) *joint_count -= *joint_flags & pass;
    if (fold == fold_count_alone) *joint_count -= pass;
}

// Flags of one candidate pair after a step: the block's first step starts
// from `start` (the pair's real lanes), later ones from its block flags.
// On the block's last step the block is finished at the same time: the
// passes are counted and folded into the joint flags, and the block flags
// need not be stored.
template <bool first_step, bool last_step, JointFold fold>
inline void update_pair(MaskPair tests, MaskPair start, MaskPair *block_flags,
                        MaskPair *joint_flags, MaskPair *count,
                        MaskPair *joint_count) {
    const MaskPair pass = (first_step ? start : *block_flags) & tests;
    if (last_step) {
        *count -= pass;
        fold_into_joint<fold>(pass, joint_flags, joint_count);
    } else {
        *block_flags = pass;
    }
}

// One step over the whole tile: one column of a block, or two of the same
// block at once, which halves the traffic to the flags in memory. Returns
// the number of candidates passing the block if the step ends it, and adds
// the number passing jointly to *joint_count if it ends the last block. An
// odd last candidate is paired with itself, and its second lane never
// passes.
template <bool positive_a, bool positive_b, bool two_columns, bool first_step,
          bool last_step, JointFold fold>
int step_loop(const double *tile_rows, std::size_t n_cols, int length, int c,
              double reference_a, double reference_b, MaskPair *block_flags,
              MaskPair *joint_flags, int *joint_count) {
    const DoublePair ra = {reference_a, reference_a};
    const DoublePair rb = {reference_b, reference_b};
    const MaskPair both = {~0ULL, ~0ULL}, first_only = {~0ULL, 0};
    const int full_pairs = length / 2;
    MaskPair count = {0, 0}, joint = {0, 0};
    const double *row = tile_rows;
    const std::size_t two_rows = 2 * n_cols;
    int p = 0;
    // Two pairs per iteration halve the loop's own instructions.
    for (; full_pairs - p >= 2; p += 2, row += 2 * two_rows) {
        update_pair<first_step, last_step, fold>(
            passes_columns<positive_a, positive_b, two_columns>(row, row + n_cols, c, ra, rb),
            both, block_flags + p, joint_flags + p, &count, &joint);
        update_pair<first_step, last_step, fold>(
            passes_columns<positive_a, positive_b, two_columns>(
                row + two_rows, row + two_rows + n_cols, c, ra, rb),
            both, block_flags + p + 1, joint_flags + p + 1, &count, &joint);
    }
    if (p < full_pairs) {
        update_pair<first_step, last_step, fold>(
            passes_columns<positive_a, positive_b, two_columns>(row, row + n_cols, c, ra, rb),
            both, block_flags + p, joint_flags + p, &count, &joint);
        ++p;
        row += two_rows;
    }
    if (length % 2 != 0)
        update_pair<first_step, last_step, fold>(
            passes_columns<positive_a, positive_b, two_columns>(row, row, c, ra, rb),
            first_only, block_flags + p, joint_flags + p, &count, &joint);
    *joint_count += lane_sum(joint);
    return lane_sum(count);
}

// The loop for a fold; only a block's last step folds.
template <bool positive_a, bool positive_b, bool two_columns, bool first_step,
          bool last_step>
int apply_step(const double *tile_rows, std::size_t n_cols, int length, int c,
               double reference_a, double reference_b, MaskPair *block_flags,
               MaskPair *joint_flags, JointFold fold, int *joint_count) {
#define BRENZEL_STEP_LOOP(f)                                                   \
    step_loop<positive_a, positive_b, two_columns, first_step, last_step, f>( \
        tile_rows, n_cols, length, c, reference_a, reference_b, block_flags,  \
        joint_flags, joint_count)
    if (!last_step) return BRENZEL_STEP_LOOP(fold_narrow);
    switch (fold) {
        case fold_store: return BRENZEL_STEP_LOOP(fold_store);
        case fold_narrow: return BRENZEL_STEP_LOOP(fold_narrow);
        case fold_count_with: return BRENZEL_STEP_LOOP(fold_count_with);
        default: return BRENZEL_STEP_LOOP(fold_count_alone);
    }
#undef BRENZEL_STEP_LOOP
}

typedef int (*TileStep)(const double *, std::size_t, int, int, double, double,
                        MaskPair *, MaskPair *, JointFold, int *);

// A step variant's index: one bit per decision that picks it. The table
// below is generated from these same bits, so index and variant cannot
// drift apart. (A one-column step ignores the second sign.)
enum StepBit {
    positive_a_bit = 1,
    positive_b_bit = 2,
    last_step_bit = 4,
    first_step_bit = 8,
    two_columns_bit = 16,
    step_variants = 32,
};

constexpr int step_index(bool positive_a, bool positive_b, bool two_columns,
                         bool first_step, bool last_step) {
    return (positive_a ? positive_a_bit : 0) + (positive_b ? positive_b_bit : 0) +
           (last_step ? last_step_bit : 0) + (first_step ? first_step_bit : 0) +
           (two_columns ? two_columns_bit : 0);
}

template <int index>
constexpr TileStep step_at =
    apply_step<(index & positive_a_bit) != 0, (index & positive_b_bit) != 0,
               (index & two_columns_bit) != 0, (index & first_step_bit) != 0,
               (index & last_step_bit) != 0>;

template <int... index>
struct StepTable {
    TileStep steps[sizeof...(index)];
};

template <int... index>
constexpr StepTable<index...> make_step_table(std::integer_sequence<int, index...>) {
    return {{step_at<index>...}};
}

// Each variant's loop is free of the decisions that pick it.
constexpr auto tile_steps =
    make_step_table(std::make_integer_sequence<int, step_variants>());
static_assert(sizeof tile_steps.steps / sizeof(TileStep) == step_variants,
              "one tile step per combination of decisions");

// Two consecutive blocks of one column each, in one pass over the tile:
// each block's passes are counted, and both fold into the joint flags.
template <JointFold fold>
inline void update_two_blocks(MaskPair tests_a, MaskPair tests_b,
                              MaskPair start, MaskPair *joint_flags,
                              MaskPair *count_a, MaskPair *count_b,
                              MaskPair *joint_count) {
    const MaskPair pass_a = start & tests_a;
    const MaskPair pass_b = start & tests_b;
    *count_a -= pass_a;
    *count_b -= pass_b;
    fold_into_joint<fold>(pass_a & pass_b, joint_flags, joint_count);
}

template <bool positive_a, bool positive_b, JointFold fold>
void two_blocks_loop(const double *tile_rows, std::size_t n_cols, int length,
                     int c, double reference_a, double reference_b,
                     MaskPair *joint_flags, int *count_a, int *count_b,
                     int *joint_count) {
    const DoublePair ra = {reference_a, reference_a};
    const DoublePair rb = {reference_b, reference_b};
    const MaskPair both = {~0ULL, ~0ULL}, first_only = {~0ULL, 0};
    const int full_pairs = length / 2;
    MaskPair passed_a = {0, 0}, passed_b = {0, 0}, joint = {0, 0};
    const double *row = tile_rows;
    int p = 0;
    for (; p < full_pairs; ++p, row += 2 * n_cols)
        update_two_blocks<fold>(
            passes_two<positive_a>(column_of_two(row, row + n_cols, c), ra),
            passes_two<positive_b>(column_of_two(row, row + n_cols, c + 1), rb),
            both, joint_flags + p, &passed_a, &passed_b, &joint);
    if (length % 2 != 0)
        update_two_blocks<fold>(
            passes_two<positive_a>(column_of_two(row, row, c), ra),
            passes_two<positive_b>(column_of_two(row, row, c + 1), rb),
            first_only, joint_flags + p, &passed_a, &passed_b, &joint);
    *count_a += lane_sum(passed_a);
    *count_b += lane_sum(passed_b);
    *joint_count += lane_sum(joint);
}

template <bool positive_a, bool positive_b>
void apply_two_blocks(const double *tile_rows, std::size_t n_cols, int length,
                      int c, double reference_a, double reference_b,
                      MaskPair *joint_flags, JointFold fold, int *count_a,
                      int *count_b, int *joint_count) {
#define BRENZEL_TWO_BLOCKS_LOOP(f)                                          \
    two_blocks_loop<positive_a, positive_b, f>(                             \
        tile_rows, n_cols, length, c, reference_a, reference_b, joint_flags, \
        count_a, count_b, joint_count)
    switch (fold) {
        case fold_store: BRENZEL_TWO_BLOCKS_LOOP(fold_store); break;
        case fold_narrow: BRENZEL_TWO_BLOCKS_LOOP(fold_narrow); break;
        case fold_count_with: BRENZEL_TWO_BLOCKS_LOOP(fold_count_with); break;
        default: BRENZEL_TWO_BLOCKS_LOOP(fold_count_alone); break;
    }
#undef BRENZEL_TWO_BLOCKS_LOOP
}

typedef void (*TwoBlockStep)(const double *, std::size_t, int, int, double,
                             double, MaskPair *, JointFold, int *, int *, int *);

constexpr TwoBlockStep two_block_steps[] = {
    apply_two_blocks<false, false>, apply_two_blocks<true, false>,
    apply_two_blocks<false, true>, apply_two_blocks<true, true>};

// One block's columns for one reference over one tile, two at a time;
// returns the number of the tile's candidates passing the block. The
// variant chosen for each step depends on the reference alone, so the
// choice repeats its pattern from tile to tile and is predicted.
int count_block_in_tile(const double *reference, const double *tile_rows,
                        std::size_t n_cols, int length, int start, int end,
                        MaskPair *block_flags, MaskPair *joint_flags,
                        JointFold fold, int *joint_count) {
    int count = 0;
    for (int c = start; c < end;) {
        const bool two_columns = end - c >= 2;
        const int next = two_columns ? c + 2 : c + 1;
        const double reference_b = two_columns ? reference[c + 1] : 0.0;
        const TileStep step = tile_steps.steps[step_index(
            reference[c] > 0.0, reference_b > 0.0, two_columns, c == start,
            next == end)];
        count = step(tile_rows, n_cols, length, c, reference[c], reference_b,
                     block_flags, joint_flags, fold, joint_count);
        c = next;
    }
    return count;
}

// How block k, once finished, meets the joint flags.
inline JointFold fold_for(bool first_with_columns, bool last_with_columns) {
    if (first_with_columns) return last_with_columns ? fold_count_alone : fold_store;
    return last_with_columns ? fold_count_with : fold_narrow;
}

// Block and joint counts of one reference row against all n rows.
// last_counted is the last block with columns (-1 if none).
int count_dominating_rows(const double *work, int n, int d, const int *D,
                          int K, int last_counted, std::size_t i,
                          int *block_counts) {
    std::memset(block_counts, 0, sizeof(int) * static_cast<std::size_t>(K));
    const std::size_t n_cols = static_cast<std::size_t>(d);
    const double *reference = work + i * n_cols;
    MaskPair block_flags[tile_pairs], joint_flags[tile_pairs];
    int joint = 0;
    // The tile start advances by the tile's length, which stops at n: adding
    // tile_size itself would overflow once n is within a tile of INT_MAX.
    for (int first = 0, length = 0; first < n; first += length) {
        length = n - first < tile_size ? n - first : tile_size;
        const double *tile_rows =
            work + static_cast<std::size_t>(first) * n_cols;
        bool any_columns = false;
        int joint_count = 0;
        int start = 0;
        for (int k = 0; k < K; ++k) {
            const int end = block_end(start, D[k], d);
            if (end == start) {
                block_counts[k] += length;  // a block without columns
                continue;
            }
            // A one-column block directly followed by another: one pass.
            if (end == start + 1 && k + 1 < K &&
                block_end(end, D[k + 1], d) == end + 1) {
                const double ra = reference[start], rb = reference[end];
                two_block_steps[(ra > 0.0) + 2 * (rb > 0.0)](
                    tile_rows, n_cols, length, start, ra, rb, joint_flags,
                    fold_for(!any_columns, k + 1 == last_counted),
                    block_counts + k, block_counts + k + 1, &joint_count);
                start = end + 1;
                ++k;
            } else {
                block_counts[k] += count_block_in_tile(
                    reference, tile_rows, n_cols, length, start, end,
                    block_flags, joint_flags,
                    fold_for(!any_columns, k == last_counted), &joint_count);
                start = end;
            }
            any_columns = true;
        }
        joint += any_columns ? joint_count : length;
    }
    return joint;
}
#else
// Sign-directed dominance for one column: against a positive reference a
// candidate passes at or below it, otherwise strictly above it. Any
// comparison with NaN is false, so NaN on either side fails.
inline int passes_column(double reference, double candidate) {
    return reference > 0.0 ? candidate <= reference : candidate > reference;
}

// Block and joint counts of one reference row against all n rows.
int count_dominating_rows(const double *work, int n, int d, const int *D,
                          int K, int, std::size_t i, int *block_counts) {
    std::memset(block_counts, 0, sizeof(int) * static_cast<std::size_t>(K));
    const std::size_t n_cols = static_cast<std::size_t>(d);
    const double *reference = work + i * n_cols;
    int joint = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double *candidate = work + j * n_cols;
        int passes_all = 1;
        int start = 0;
        for (int k = 0; k < K; ++k) {
            const int end = block_end(start, D[k], d);
            int passes_block = 1;
            for (int c = start; c < end; ++c)
                passes_block &= passes_column(reference[c], candidate[c]);
            block_counts[k] += passes_block;
            passes_all &= passes_block;
            start = end;
        }
        joint += passes_all;
    }
    return joint;
}
#endif

/* ------------------------------------------------------------------------
 * Direct counting on wide vectors
 *
 * The wide paths read the candidates from X's columns, where consecutive
 * candidates' values of one column are one vector load, and turn every
 * column test into a comparison of one kind:
 *
 *   reference r > 0:   candidate v passes when  v <= r
 *   otherwise:         v > r, that is  -v <= -next_up(r)
 *
 * where next_up(r) is the smallest double above r (it exists, since r is
 * then zero, negative or -Inf). Negating flips the sign bit, so every test
 * reads "(v ^ flip) <= threshold" with a flip and a threshold per reference
 * column, and the loop has no branch on the data and no variant per sign
 * pattern. NaN still fails on either side: a flipped NaN candidate is
 * NaN, and a NaN reference gets a NaN threshold. Flip and threshold are
 * built with bit operations on the reference value, not arithmetic.
 *
 * Each reference's counts come from passes over chunks of the candidates
 * that stay in the second-level cache, a group of references per chunk:
 * at n beyond a few ten thousand one pass over all columns no longer fits
 * in any private cache, and memory bandwidth would set the pace.
 * ---------------------------------------------------------------------- */

struct ColumnTest {
    std::uint64_t flip;
    double threshold;
};

inline std::uint64_t bits_of_double(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline double double_of_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline ColumnTest column_test_for(double reference) {
    const std::uint64_t sign = std::uint64_t(1) << 63;
    if (reference > 0.0) return {0, reference};
    if (std::isnan(reference)) return {sign, reference};
    // next_up of either zero is the smallest subnormal; of a negative
    // number (-Inf included) it is the next one towards zero, whose bit
    // pattern is one less. A subnormal threshold is why the kernels compute
    // with denormals-are-zero off (see "Floating-point mode").
    const std::uint64_t bits = bits_of_double(reference);
    const std::uint64_t next_up = (bits << 1) == 0 ? 1 : bits - 1;
    return {sign, double_of_bits(next_up ^ sign)};
}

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
bool wide_layout_of(const int *D, int K, int d, WideLayout *layout) {
    layout->n_blocks = 0;
    layout->n_columns = 0;
    int start = 0;
    for (int k = 0; k < K; ++k) {
        const int end = block_end(start, D[k], d);
        if (end == start) continue;
        if (end - start > max_wide_columns - layout->n_columns) return false;
        layout->size[layout->n_blocks] = end - start;
        layout->block[layout->n_blocks] = k;
        ++layout->n_blocks;
        for (int c = start; c < end; ++c) layout->column[layout->n_columns++] = c;
        start = end;
    }
    layout->uniform_size = layout->n_blocks > 0 ? layout->size[0] : 0;
    for (int b = 1; b < layout->n_blocks; ++b)
        if (layout->size[b] != layout->uniform_size) layout->uniform_size = 0;
    return true;
}

// Adds, for one reference, the candidates in [begin, end) passing each
// block with columns (counts[0 .. n_blocks-1]) and passing all of them
// (counts[n_blocks]). columns[c] is the c-th tested column of X, tests[c]
// its test for this reference.
typedef void (*ChunkCounter)(const double *const *columns,
                             const ColumnTest *tests, const WideLayout *layout,
                             int begin, int end, int *counts);

#if defined(BRENZEL_WIDE_PATHS)
#define BRENZEL_INLINE_WIDE(isa) isa __attribute__((always_inline)) inline

// One vector of candidates starting at j: the tests of every tested column,
// each block's passes counted in its lane counters and the joint passes in
// joint_count. `live` marks the lanes that hold candidates. A block shape
// fixed at compile time (fixed_blocks, fixed_size > 0) unrolls completely,
// so that the counters and tests stay in registers.
template <int fixed_blocks, int fixed_size, bool full>
BRENZEL_INLINE_WIDE(BRENZEL_AVX512)
void count_eight(const double *const *columns, const __m512i *flip,
                 const __m512d *threshold, const WideLayout *layout, int j,
                 __mmask8 live, __m512i *block_count, __m512i *joint_count) {
    const __m512i one = _mm512_set1_epi64(1);
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    __mmask8 joint = live;
    int c = 0;
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) {
        const int size = fixed_size > 0 ? fixed_size : layout->size[b];
        __mmask8 pass = live;
#pragma GCC unroll 16
        for (int s = 0; s < size; ++s, ++c) {
            const __m512d v = full ? _mm512_loadu_pd(columns[c] + j)
                                   : _mm512_maskz_loadu_pd(live, columns[c] + j);
            const __m512d flipped =
                _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), flip[c]));
            pass = _mm512_mask_cmp_pd_mask(pass, flipped, threshold[c], _CMP_LE_OQ);
        }
        block_count[b] = _mm512_mask_add_epi64(block_count[b], pass, block_count[b], one);
        joint &= pass;
    }
    *joint_count = _mm512_mask_add_epi64(*joint_count, joint, *joint_count, one);
}

template <int fixed_blocks, int fixed_size>
BRENZEL_AVX512 void count_chunk_avx512(const double *const *columns,
                                       const ColumnTest *tests,
                                       const WideLayout *layout, int begin,
                                       int end, int *counts) {
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    const int n_columns =
        fixed_blocks > 0 ? fixed_blocks * fixed_size : layout->n_columns;
    __m512i flip[max_wide_columns];
    __m512d threshold[max_wide_columns];
    __m512i block_count[max_wide_columns];
    __m512i joint_count = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int c = 0; c < n_columns; ++c) {
        flip[c] = _mm512_set1_epi64(static_cast<long long>(tests[c].flip));
        threshold[c] = _mm512_set1_pd(tests[c].threshold);
    }
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) block_count[b] = _mm512_setzero_si512();
    // Differences, not sums, bound the loop: end may be close to INT_MAX.
    int j = begin;
    for (; end - j >= 8; j += 8)
        count_eight<fixed_blocks, fixed_size, true>(columns, flip, threshold, layout, j,
                                                    0xFF, block_count, &joint_count);
    if (end - j > 0)
        count_eight<fixed_blocks, fixed_size, false>(
            columns, flip, threshold, layout, j,
            static_cast<__mmask8>((1u << (end - j)) - 1), block_count, &joint_count);
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) counts[b] += lane_sum_avx512(block_count[b]);
    counts[n_blocks] += lane_sum_avx512(joint_count);
}

// The same four candidates at a time (AVX2), with comparison masks as
// vectors of all-ones lanes that are subtracted to count.
template <int fixed_blocks, int fixed_size, bool full>
BRENZEL_INLINE_WIDE(BRENZEL_AVX2)
void count_four(const double *const *columns, const __m256i *flip,
                const __m256d *threshold, const WideLayout *layout, int j,
                __m256i live, __m256i *block_count, __m256i *joint_count) {
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    __m256i joint = live;
    int c = 0;
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) {
        const int size = fixed_size > 0 ? fixed_size : layout->size[b];
        __m256i pass = live;
#pragma GCC unroll 16
        for (int s = 0; s < size; ++s, ++c) {
            const __m256d v = full ? _mm256_loadu_pd(columns[c] + j)
                                   : _mm256_maskload_pd(columns[c] + j, live);
            const __m256d flipped =
                _mm256_castsi256_pd(_mm256_xor_si256(_mm256_castpd_si256(v), flip[c]));
            pass = _mm256_and_si256(
                pass, _mm256_castpd_si256(_mm256_cmp_pd(flipped, threshold[c], _CMP_LE_OQ)));
        }
        block_count[b] = _mm256_sub_epi64(block_count[b], pass);
        joint = _mm256_and_si256(joint, pass);
    }
    *joint_count = _mm256_sub_epi64(*joint_count, joint);
}

template <int fixed_blocks, int fixed_size>
BRENZEL_AVX2 void count_chunk_avx2(const double *const *columns,
                                   const ColumnTest *tests,
                                   const WideLayout *layout, int begin, int end,
                                   int *counts) {
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    const int n_columns =
        fixed_blocks > 0 ? fixed_blocks * fixed_size : layout->n_columns;
    __m256i flip[max_wide_columns];
    __m256d threshold[max_wide_columns];
    __m256i block_count[max_wide_columns];
    __m256i joint_count = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int c = 0; c < n_columns; ++c) {
        flip[c] = _mm256_set1_epi64x(static_cast<long long>(tests[c].flip));
        threshold[c] = _mm256_set1_pd(tests[c].threshold);
    }
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) block_count[b] = _mm256_setzero_si256();
    int j = begin;
    const __m256i all = _mm256_set1_epi64x(-1);
    for (; end - j >= 4; j += 4)
        count_four<fixed_blocks, fixed_size, true>(columns, flip, threshold, layout, j,
                                                   all, block_count, &joint_count);
    if (end - j > 0) {
        const int left = end - j;
        const __m256i live = _mm256_set_epi64x(left > 3 ? -1 : 0, left > 2 ? -1 : 0,
                                               left > 1 ? -1 : 0, -1);
        count_four<fixed_blocks, fixed_size, false>(columns, flip, threshold, layout, j,
                                                    live, block_count, &joint_count);
    }
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) counts[b] += lane_sum_avx2(block_count[b]);
    counts[n_blocks] += lane_sum_avx2(joint_count);
}
#undef BRENZEL_INLINE_WIDE

// The chunk loop of a path for a layout: the common block shapes (two
// blocks of two columns, two to eight blocks of one) have their own
// unrolled loops, every other layout up to 16 columns the general one.
template <template <int, int> class Loops>
ChunkCounter chunk_counter_from(const WideLayout *layout) {
    const int b = layout->n_blocks, s = layout->uniform_size;
    if (s == 1 && b == 2) return Loops<2, 1>::count;
    if (s == 1 && b == 3) return Loops<3, 1>::count;
    if (s == 1 && b == 4) return Loops<4, 1>::count;
    if (s == 1 && b == 8) return Loops<8, 1>::count;
    if (s == 2 && b == 2) return Loops<2, 2>::count;
    if (s == 2 && b == 3) return Loops<3, 2>::count;
    if (s == 3 && b == 2) return Loops<2, 3>::count;
    return Loops<0, 0>::count;
}

template <int fixed_blocks, int fixed_size>
struct LoopsAvx512 {
    static constexpr ChunkCounter count = count_chunk_avx512<fixed_blocks, fixed_size>;
};

template <int fixed_blocks, int fixed_size>
struct LoopsAvx2 {
    static constexpr ChunkCounter count = count_chunk_avx2<fixed_blocks, fixed_size>;
};
#endif

// The chunk loop for a path and layout, or null for the baseline.
inline ChunkCounter chunk_counter_for(CountingPath path, const WideLayout *layout) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return chunk_counter_from<LoopsAvx512>(layout);
    if (path == path_avx2) return chunk_counter_from<LoopsAvx2>(layout);
#else
    (void)path;
    (void)layout;
#endif
    return nullptr;
}

// References per group, and bytes of tested columns per chunk of
// candidates: a chunk stays in the second-level cache while the group's
// references pass over it.
const int wide_group_size = 32;
const int wide_chunk_bytes = 128 * 1024;

// chi_mult_direct's counting and results on a wide path. A group's counts
// live on the stack (wide_group_size x (max_wide_columns + 1) ints).
void direct_results_wide(const double *X, int n, int K,
                         const WideLayout *layout, ChunkCounter count_chunk,
                         double *result, int *block_counts) {
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const double *columns[max_wide_columns];
    for (int c = 0; c < layout->n_columns; ++c)
        columns[c] = X + static_cast<std::size_t>(layout->column[c]) * n_rows;
    const int n_columns = layout->n_columns > 0 ? layout->n_columns : 1;
    const int chunk = (wide_chunk_bytes / 8 / n_columns) & ~7;
    const int n_blocks = layout->n_blocks;
    int counts[wide_group_size][max_wide_columns + 1];
    ColumnTest tests[max_wide_columns];

    for (int first = 0, group = 0; first < n; first += group) {
        group = n - first < wide_group_size ? n - first : wide_group_size;
        for (int g = 0; g < group; ++g)
            for (int b = 0; b <= n_blocks; ++b) counts[g][b] = 0;
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < chunk ? n - begin : chunk;
            for (int g = 0; g < group; ++g) {
                const std::size_t i = static_cast<std::size_t>(first + g);
                for (int c = 0; c < layout->n_columns; ++c)
                    tests[c] = column_test_for(columns[c][i]);
                count_chunk(columns, tests, layout, begin, begin + length, counts[g]);
            }
        }
        for (int g = 0; g < group; ++g) {
            // Blocks without columns are passed by all n.
            for (int k = 0; k < K; ++k) block_counts[k] = n;
            for (int b = 0; b < n_blocks; ++b) block_counts[layout->block[b]] = counts[g][b];
            result[first + g] = chi_from_counts(counts[g][n_blocks], block_counts, K, n);
        }
    }
}

/* ------------------------------------------------------------------------
 * Bitset counting
 * ---------------------------------------------------------------------- */

typedef std::uint64_t Word;

struct ValueIndex {
    double value;
    int index;
};

// The bitset method's working memory may not exceed 2^30 bytes (n <= 65535).
const std::uint64_t max_bitset_bytes = std::uint64_t(1) << 30;

// Words in a row at the largest n within that cap: ceil(65535 / 64).
const std::size_t max_row_words = 1024;

// Ascending value, equal values by ascending index, and every NaN after
// every number (NaNs among themselves by index). This is a total order even
// with NaN, so any sort algorithm stays inside the array, finishes, and
// yields the same sequence. Two numbers that differ are decided by the
// first two tests, so the common case costs two comparisons.
int compare_value_index(const void *pa, const void *pb) {
    const ValueIndex *a = static_cast<const ValueIndex *>(pa);
    const ValueIndex *b = static_cast<const ValueIndex *>(pb);
    if (a->value < b->value) return -1;
    if (a->value > b->value) return 1;
    if (!(a->value == b->value)) {  // at least one NaN
        const bool a_nan = std::isnan(a->value);
        if (a_nan != static_cast<bool>(std::isnan(b->value)))
            return a_nan ? 1 : -1;
    }
    return (a->index > b->index) - (a->index < b->index);
}

// Number of set bits, by the classic SWAR reduction: portable, and much
// faster than the library call that __builtin_popcountll becomes without
// -mpopcnt (R's flags do not enable it).
inline int popcount_word(Word w) {
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
}

#if defined(__GNUC__)
// Rows are processed two words at a time in 16-byte vectors (see "Vectors
// of two"): g++ at -O2 leaves loops of unknown length scalar.
typedef std::uint64_t WordPair __attribute__((vector_size(16)));

inline WordPair load_words(const Word *p) {
    WordPair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_words(Word *p, WordPair v) { std::memcpy(p, &v, sizeof v); }

inline WordPair and_of_words(const Word *a, const Word *b) {
    return load_words(a) & load_words(b);
}

// Set bits of each 64-bit lane, by the SWAR reduction of popcount_word with
// the final multiply done as shifts (SSE2 has no 64-bit vector multiply).
inline WordPair lane_bit_counts(WordPair v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    v = v + (v >> 8);
    v = v + (v >> 16);
    v = v + (v >> 32);
    return v & 0x7F;
}

// Carry-save adder: adds the bits of a and b to the bits of *low, leaving
// the sum bits in *low and the carries in *high.
inline void carry_save_add(WordPair *high, WordPair *low, WordPair a,
                           WordPair b) {
    const WordPair partial = *low ^ a;
    *high = (*low & a) | (partial & b);
    *low = partial ^ b;
}

// Adds 16 words of a & b to the running ones/twos/fours counters and
// returns the carries into the eights.
inline WordPair add_sixteen_words(const Word *a, const Word *b, WordPair *ones,
                                  WordPair *twos, WordPair *fours) {
    WordPair twos_a, twos_b, fours_a, fours_b, eights;
    carry_save_add(&twos_a, ones, and_of_words(a, b), and_of_words(a + 2, b + 2));
    carry_save_add(&twos_b, ones, and_of_words(a + 4, b + 4),
                   and_of_words(a + 6, b + 6));
    carry_save_add(&fours_a, twos, twos_a, twos_b);
    carry_save_add(&twos_a, ones, and_of_words(a + 8, b + 8),
                   and_of_words(a + 10, b + 10));
    carry_save_add(&twos_b, ones, and_of_words(a + 12, b + 12),
                   and_of_words(a + 14, b + 14));
    carry_save_add(&fours_b, twos, twos_a, twos_b);
    carry_save_add(&eights, fours, fours_a, fours_b);
    return eights;
}

// Set bits of a & b over `words` words: the Harley-Seal count. Carry-save
// adders reduce every 32 words to one vector of "sixteens", so the costly
// bit count runs once per 32 words instead of once per word. (Without
// -mpopcnt this is several times faster than counting word by word.)
int count_bits_of_and(const Word *a, const Word *b, std::size_t words) {
    WordPair total = {0, 0}, ones = {0, 0}, twos = {0, 0}, fours = {0, 0},
             eights = {0, 0};
    std::size_t w = 0;
    for (; w + 32 <= words; w += 32) {
        const WordPair eights_a = add_sixteen_words(a + w, b + w, &ones, &twos, &fours);
        const WordPair eights_b =
            add_sixteen_words(a + w + 16, b + w + 16, &ones, &twos, &fours);
        WordPair sixteens;
        carry_save_add(&sixteens, &eights, eights_a, eights_b);
        total += lane_bit_counts(sixteens);
    }
    total = (total << 4) + (lane_bit_counts(eights) << 3) +
            (lane_bit_counts(fours) << 2) + (lane_bit_counts(twos) << 1) +
            lane_bit_counts(ones);
    for (; w + 2 <= words; w += 2) total += lane_bit_counts(and_of_words(a + w, b + w));
    int count = static_cast<int>(total[0] + total[1]);
    if (w < words) count += popcount_word(a[w] & b[w]);
    return count;
}

// target = a & b, word by word; target may be a.
inline void and_rows_into(Word *target, const Word *a, const Word *b,
                          std::size_t words) {
    std::size_t w = 0;
    for (; w + 2 <= words; w += 2) store_words(target + w, and_of_words(a + w, b + w));
    if (w < words) target[w] = a[w] & b[w];
}

// Asks for the start of a row that the walk will reach soon: rows are
// visited in sorted order, which is random order in memory, so the hardware
// cannot guess the next one. Up to 16 cache lines: on longer rows the
// hardware's own stream detection takes over. (At n = 10,000 chi_mult runs
// 1.3 to 1.6 times as fast with these prefetches as without; at n = 40,000,
// rows of 5 KB, the two are level.)
//
// Forced inline, here and in prefetch_rows_of: as out-of-line functions g++
// finds them free of side effects (a prefetch changes no memory) and deletes
// every call, prefetch and all. A native test checks the object for the
// instruction.
__attribute__((always_inline)) inline void prefetch_row(const Word *row,
                                                        std::size_t words) {
    const std::size_t ahead = words < 128 ? words : 128;
    for (std::size_t w = 0; w < ahead; w += 8) __builtin_prefetch(row + w, 1);
}
#else
int count_bits_of_and(const Word *a, const Word *b, std::size_t words) {
    int count = 0;
    for (std::size_t w = 0; w < words; ++w) count += popcount_word(a[w] & b[w]);
    return count;
}

inline void and_rows_into(Word *target, const Word *a, const Word *b,
                          std::size_t words) {
    for (std::size_t w = 0; w < words; ++w) target[w] = a[w] & b[w];
}

inline void prefetch_row(const Word *, std::size_t) {}
#endif

inline void and_row(Word *target, const Word *source, std::size_t words) {
    and_rows_into(target, target, source, words);
}

inline int count_bits(const Word *row, std::size_t words) {
    return count_bits_of_and(row, row, words);
}

inline void copy_row(Word *target, const Word *source, std::size_t words) {
    std::memcpy(target, source, sizeof(Word) * words);
}

inline void set_bit(Word *row, int j) {
    row[j >> 6] |= Word(1) << (j & 63);
}

// What a finished block does to the joint rows.
enum JointStep {
    joint_later,     // the block's rows become the joint rows afterwards
    joint_narrow,    // AND the block's set into the joint row
    joint_count,     // last block: count the joint row AND the block's set
    joint_is_block,  // the only block with columns: the joint count is its count
};

// Everything one column needs to narrow the rows of its references. Each
// reference u receives one set S of observations (those passing this
// column for u) and combines it with its rows according to the column's
// place in its block; a block's counts are taken while its last column is
// applied, so no separate pass over the rows is needed.
struct ColumnStep {
    std::size_t words;
    bool first_column, last_column;
    JointStep joint;
    Word *block_rows, *joint_rows;
    int *block_count_column;  // the count table's entries of this block
    Word *finished_row;       // scratch for one row
};

inline Word *row_of(Word *rows, int u, std::size_t words) {
    return rows + static_cast<std::size_t>(u) * words;
}

// Applies reference u's set (set_size observations) to its rows.
void apply_set(const ColumnStep *step, int u, const Word *set, int set_size) {
    const std::size_t words = step->words;
    Word *block_row = row_of(step->block_rows, u, words);
    if (!step->last_column) {
        if (step->first_column)
            copy_row(block_row, set, words);
        else
            and_row(block_row, set, words);
        return;
    }
    // The block ends here: `finished` is the set passing the whole block.
    // Unless the block's rows are to become the joint rows, the finished set
    // goes to the small scratch row, which stays in cache, rather than back
    // to the block row, which would cost a write to memory for nothing.
    const Word *finished = set;
    int block_count = set_size;
    if (!step->first_column) {
        Word *target = step->joint == joint_later ? block_row : step->finished_row;
        and_rows_into(target, block_row, set, words);
        block_count = count_bits(target, words);
        finished = target;
    } else if (step->joint == joint_later) {
        copy_row(block_row, set, words);
    }
    step->block_count_column[u] = block_count;

    Word *joint_row = row_of(step->joint_rows, u, words);
    if (step->joint == joint_narrow) {
        and_row(joint_row, finished, words);
    } else if (step->joint == joint_count) {
        // The joint row is not needed after this: its first word keeps the
        // joint count until the results are computed.
        joint_row[0] = static_cast<Word>(count_bits_of_and(joint_row, finished, words));
    }
}

// Starts fetching the rows that reference u will touch. (Forced inline:
// see prefetch_row.)
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void prefetch_rows_of(const ColumnStep *step, int u) {
    const bool uses_block_row = !(step->first_column && step->last_column) ||
                                step->joint == joint_later;
    const bool uses_joint_row = step->last_column &&
                                (step->joint == joint_narrow || step->joint == joint_count);
    if (uses_block_row) prefetch_row(row_of(step->block_rows, u, step->words), step->words);
    if (uses_joint_row) prefetch_row(row_of(step->joint_rows, u, step->words), step->words);
}

// How far ahead of the walk rows are prefetched.
const int prefetch_distance = 4;

// Applies one column to every reference. The records are sorted with NaN
// last, so the first n_numbers hold the column's numbers in ascending
// order.
//
// A positive reference u keeps {j : x(j) <= x(u)}: walking upwards, that is
// the set met so far once u's tie group is complete. A non-positive
// reference keeps {j : x(j) > x(u)}: walking downwards, the set met before
// u's tie group. Building both sets by adding observations, rather than
// taking the complement of one, keeps NaN candidates out of both, so they
// never pass; a NaN reference lets nobody pass. `seen` is one scratch row.
void narrow_by_column(const ValueIndex *records, int n, const ColumnStep *step,
                      Word *seen) {
    const std::size_t words = step->words;
    int n_numbers = n;
    while (n_numbers > 0 && std::isnan(records[n_numbers - 1].value))
        --n_numbers;

    std::memset(seen, 0, sizeof(Word) * words);
    for (int p = n_numbers; p < n; ++p)  // NaN references: the empty set
        apply_set(step, records[p].index, seen, 0);

    for (int start = 0; start < n_numbers;) {
        int end = start;  // the tie group is records[start, end)
        while (end < n_numbers && records[end].value == records[start].value)
            set_bit(seen, records[end++].index);
        if (records[start].value > 0.0)
            for (int p = start; p < end; ++p) {
                if (n_numbers - p > prefetch_distance)
                    prefetch_rows_of(step, records[p + prefetch_distance].index);
                apply_set(step, records[p].index, seen, end);
            }
        start = end;
    }

    std::memset(seen, 0, sizeof(Word) * words);
    for (int end = n_numbers; end > 0;) {
        int start = end;  // the tie group is records[start, end)
        while (start > 0 && records[start - 1].value == records[end - 1].value)
            --start;
        if (!(records[start].value > 0.0))
            for (int p = start; p < end; ++p) {
                if (p >= prefetch_distance)
                    prefetch_rows_of(step, records[p - prefetch_distance].index);
                apply_set(step, records[p].index, seen, n_numbers - end);
            }
        for (int p = start; p < end; ++p) set_bit(seen, records[p].index);
        end = start;
    }
}

void fill_records(const double *column, int n, ValueIndex *records) {
    for (int i = 0; i < n; ++i) {
        records[i].value = column[i];
        records[i].index = i;
    }
}

}  // namespace

// Reference pairs per group, and observations per chunk: 16 KB of x and y.
const int biv_group_pairs = 16;
const int biv_chunk = 1024;

// chi_biv's counts and statistics, counted on `path`.
static void biv_statistics(const double *x, const double *y, int n,
                           double *lambda, double *chi, int *index,
                           int *n_kept, CountingPath path) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const PairCounter count_pairs = pair_counter_for(chosen_path(path));
    const double n_others = static_cast<double>(n - 1);
    const double threshold = lambda_threshold(n_others);
    BivOutput out = {lambda, chi, index, 0};
    // References two at a time: both count every j outside {i, i + 1} in
    // one pass, then each counts the other one. A group of such pairs
    // passes over the j a chunk at a time, so that x and y are read from
    // the first-level cache: past n of a few thousand they no longer fit
    // there, and the wide loops would wait on the next level.
    BivCounts counts[2 * biv_group_pairs];
    int i = 0;
    for (int pairs = 0; n - i >= 2; i += 2 * pairs) {
        pairs = (n - i) / 2 < biv_group_pairs ? (n - i) / 2 : biv_group_pairs;
        for (int r = 0; r < 2 * pairs; ++r) counts[r] = BivCounts{0, 0, 0};
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < biv_chunk ? n - begin : biv_chunk;
            const int end = begin + length;
            for (int p = 0; p < pairs; ++p) {
                const int a = i + 2 * p;  // the pair's first reference
                const int low_end = end < a ? end : a;
                const int high_begin = begin > a + 2 ? begin : a + 2;
                if (begin < low_end)
                    count_pairs(x, y, begin, low_end, x[a], y[a], x[a + 1], y[a + 1],
                                &counts[2 * p], &counts[2 * p + 1]);
                if (high_begin < end)
                    count_pairs(x, y, high_begin, end, x[a], y[a], x[a + 1], y[a + 1],
                                &counts[2 * p], &counts[2 * p + 1]);
            }
        }
        for (int p = 0; p < pairs; ++p) {
            const int a = i + 2 * p;
            add_one_pair(x[a + 1], y[a + 1], x[a], y[a], &counts[2 * p]);
            add_one_pair(x[a], y[a], x[a + 1], y[a + 1], &counts[2 * p + 1]);
            keep_if_inside(counts[2 * p], a, n_others, threshold, &out);
            keep_if_inside(counts[2 * p + 1], a + 1, n_others, threshold, &out);
        }
    }
    if (i < n) {  // the last observation of an odd n, in both places
        BivCounts last = {0, 0, 0}, unused = {0, 0, 0};
        count_pairs(x, y, 0, i, x[i], y[i], x[i], y[i], &last, &unused);
        keep_if_inside(last, i, n_others, threshold, &out);
    }
    *n_kept = out.kept;
}

// chi_mult_direct's counts and statistics, counted on `path`. The wide
// paths count from X's columns; the row-major copy is made on every path
// all the same, so that `work` ends as documented.
static void direct_statistics(const double *X, int n, int d, const int *D,
                              int K, double *result, double *work,
                              int *block_counts, CountingPath path) {
    if (n <= 0) return;
    // A negative column count (reachable only through this exported
    // function) means no columns, as in chi_mult: every block is empty. As a
    // row stride it would wrap to a huge unsigned offset.
    const int n_cols = d > 0 ? d : 0;
    copy_row_major(X, n, n_cols, work);
    WideLayout layout;
    const ChunkCounter count_chunk =
        K > 0 && wide_layout_of(D, K, n_cols, &layout)
            ? chunk_counter_for(chosen_path(path), &layout)
            : nullptr;
    if (count_chunk) {
        direct_results_wide(X, n, K, &layout, count_chunk, result, block_counts);
        return;
    }
    const int last_counted = last_block_with_columns(D, K, n_cols);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        // With no blocks everybody passes jointly and no count is touched.
        const int joint =
            K > 0 ? count_dominating_rows(work, n, n_cols, D, K, last_counted,
                                          i, block_counts)
                  : n;
        result[i] = chi_from_counts(joint, block_counts, K, n);
    }
}

// chi_biv with its counting on a given path; the exported kernel asks for
// the best this processor runs. Internal: the native tests force each path.
static void chi_biv_on_path(const double *x, const double *y, int n,
                            double *lambda, double *chi, int *index, int *n_kept,
                            CountingPath path) {
    const FloatMode caller = enter_ieee_mode();
    biv_statistics(x, y, n, lambda, chi, index, n_kept, path);
    leave_ieee_mode(caller);
}

// chi_mult_direct with its counting on a given path (see chi_biv_on_path).
static void chi_mult_direct_on_path(const double *X, int n, int d, const int *D,
                                    int K, double *result, double *work,
                                    int *block_counts, CountingPath path) {
    const FloatMode caller = enter_ieee_mode();
    direct_statistics(X, n, d, D, K, result, work, block_counts, path);
    leave_ieee_mode(caller);
}

extern "C" {

void chi_biv(const double *x, const double *y, int n, double *lambda,
             double *chi, int *index, int *n_kept) {
    chi_biv_on_path(x, y, n, lambda, chi, index, n_kept, path_best);
}

void chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                     double *result, double *work, int *block_counts) {
    chi_mult_direct_on_path(X, n, d, D, K, result, work, block_counts, path_best);
}

}  // extern "C"

// chi_mult's bitset counting and statistics, or the hand-over.
static void bitset_statistics(const double *X, int n, int d, const int *D,
                              int K, double *result, double *work,
                              int *block_counts) {
    if (n <= 0) return;
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const std::size_t words = (n_rows + 63) / 64;
    const std::uint64_t bitset_bytes =
        std::uint64_t(8) * words * (2 * std::uint64_t(n) + 1);
    if (bitset_bytes > max_bitset_bytes) {
        chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }

    // All three requests are made before any is tested; K < 0 cannot size
    // the count table and counts as a failed request.
    Word *bitsets = static_cast<Word *>(std::malloc(bitset_bytes));
    ValueIndex *records =
        static_cast<ValueIndex *>(std::malloc(sizeof(ValueIndex) * n_rows));
    int *count_table =
        K >= 0 ? static_cast<int *>(std::malloc(
                     sizeof(int) * n_rows * static_cast<std::size_t>(K)))
               : nullptr;
    if (!bitsets || !records || !count_table) {
        std::free(bitsets);
        std::free(records);
        std::free(count_table);
        chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }

    // Two areas of n rows. The first block with columns builds its rows in
    // one area, which then serves as the joint rows (no ones-fill, no
    // copy); later blocks use the other area and are folded in as they end.
    Word *block_rows = bitsets;
    Word *joint_rows = bitsets + n_rows * words;
    Word *scratch_row = bitsets + 2 * n_rows * words;
    const int last_counted = last_block_with_columns(D, K, d);
    Word finished_row[max_row_words];
    bool joint_started = false;
    int blocks_with_columns = 0;

    int start = 0;
    for (int k = 0; k < K; ++k) {
        int *block_count_column = count_table + static_cast<std::size_t>(k) * n_rows;
        const int end = block_end(start, D[k], d);
        if (end == start) {  // no columns: everybody passes
            for (std::size_t i = 0; i < n_rows; ++i) block_count_column[i] = n;
            continue;
        }
        ColumnStep step;
        step.words = words;
        step.block_rows = block_rows;
        step.joint_rows = joint_rows;
        step.block_count_column = block_count_column;
        step.finished_row = finished_row;
        step.joint = !joint_started
                         ? (k == last_counted ? joint_is_block : joint_later)
                         : (k == last_counted ? joint_count : joint_narrow);
        for (int c = start; c < end; ++c) {
            fill_records(X + static_cast<std::size_t>(c) * n_rows, n, records);
            std::qsort(records, n_rows, sizeof(ValueIndex),
                       compare_value_index);
            step.first_column = c == start;
            step.last_column = c == end - 1;
            narrow_by_column(records, n, &step, scratch_row);
        }
        ++blocks_with_columns;
        if (!joint_started) {
            Word *finished = block_rows;
            block_rows = joint_rows;
            joint_rows = finished;
            joint_started = true;
        }
        start = end;
    }

    int *gather = static_cast<int *>(
        std::malloc(sizeof(int) * static_cast<std::size_t>(K)));
    if (!gather) {
        std::free(bitsets);
        std::free(records);
        std::free(count_table);
        chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }
    for (std::size_t i = 0; i < n_rows; ++i) {
        // Where the joint count ended up (see JointStep).
        int joint = n;  // no block with columns: everybody passes jointly
        if (blocks_with_columns == 1)
            joint = count_table[static_cast<std::size_t>(last_counted) * n_rows + i];
        else if (blocks_with_columns > 1)
            joint = static_cast<int>(joint_rows[i * words]);
        for (int k = 0; k < K; ++k)
            gather[k] = count_table[static_cast<std::size_t>(k) * n_rows + i];
        result[i] = chi_from_counts(joint, gather, K, n);
    }
    std::free(gather);
    std::free(bitsets);
    std::free(records);
    std::free(count_table);
}

extern "C" void chi_mult(const double *X, int n, int d, const int *D, int K,
                         double *result, double *work, int *block_counts) {
    const FloatMode caller = enter_ieee_mode();
    bitset_statistics(X, n, d, D, K, result, work, block_counts);
    leave_ieee_mode(caller);
}
