// The kernels' counting loops as they were before the register-blocked
// chi_biv and the reworked direct method: the "old" side of the
// benchmark's old-against-new rows, timed in the same process as the
// shipped kernels. Only the counting differs between the two; the
// statistics come from the same code. Never part of the package.
#include "previous_kernels.h"

#include <cmath>
#include <cstring>

#include "kernels_internal.h"

namespace brenzel {
namespace {

// The types of that version, kept here so that the shipped ones may change.
struct BivCounts {
    int x, y, xy;
};
typedef void (*PairCounter)(const double *x, const double *y, int begin, int end,
                            double x_first, double y_first, double x_second,
                            double y_second, BivCounts *first, BivCounts *second);
typedef void (*ChunkCounter)(const double *const *columns,
                             const ColumnTest *tests, const WideLayout *layout,
                             int begin, int end, int *counts);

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
// One loop for every path, `width` candidates at a time: 2 in the
// baseline, 4 with AVX2, 8 with AVX-512 (see Lanes). Each comparison of two
// vectors yields a lane of all ones (-1) where it holds, ordered and quiet,
// so false with a NaN on either side as in add_one_pair; subtracting the
// mask counts. The candidates that do not fill a vector are counted one
// by one.
template <int width>
BRENZEL_ALWAYS_INLINE void add_counts_in_lanes(const double *x, const double *y,
                                               int begin, int end, double x_first,
                                               double y_first, double x_second,
                                               double y_second, BivCounts *first,
                                               BivCounts *second) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    Doubles xf, yf, xs, ys;
    fill_lanes(&xf, x_first);
    fill_lanes(&yf, y_first);
    fill_lanes(&xs, x_second);
    fill_lanes(&ys, y_second);
    // Named locals, not an array, so that all six stay in registers.
    Counts first_x = {}, first_y = {}, first_xy = {};
    Counts second_x = {}, second_y = {}, second_xy = {};
    // Bounds are compared as differences: end - j cannot overflow where
    // j + width would, for end up to INT_MAX.
    int j = begin;
    for (; end - j >= width; j += width) {
        Doubles xj, yj;
        std::memcpy(&xj, x + j, sizeof xj);  // unaligned loads
        std::memcpy(&yj, y + j, sizeof yj);
        const Counts below_xf = (Counts)(xj <= xf);
        const Counts below_yf = (Counts)(yj <= yf);
        const Counts below_xs = (Counts)(xj <= xs);
        const Counts below_ys = (Counts)(yj <= ys);
        first_x -= below_xf;
        first_y -= below_yf;
        first_xy -= below_xf & below_yf;
        second_x -= below_xs;
        second_y -= below_ys;
        second_xy -= below_xs & below_ys;
    }
    first->x += sum_of_lanes(first_x);
    first->y += sum_of_lanes(first_y);
    first->xy += sum_of_lanes(first_xy);
    second->x += sum_of_lanes(second_x);
    second->y += sum_of_lanes(second_y);
    second->xy += sum_of_lanes(second_xy);
    for (; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}

void add_counts_for_two(const double *x, const double *y, int begin, int end,
                        double x_first, double y_first, double x_second,
                        double y_second, BivCounts *first, BivCounts *second) {
    add_counts_in_lanes<2>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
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

#if defined(BRENZEL_WIDE_PATHS)
BRENZEL_AVX2 void add_counts_for_two_avx2(const double *x, const double *y,
                                          int begin, int end, double x_first,
                                          double y_first, double x_second,
                                          double y_second, BivCounts *first,
                                          BivCounts *second) {
    add_counts_in_lanes<4>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
}

BRENZEL_AVX512 void add_counts_for_two_avx512(const double *x, const double *y,
                                              int begin, int end, double x_first,
                                              double y_first, double x_second,
                                              double y_second, BivCounts *first,
                                              BivCounts *second) {
    add_counts_in_lanes<8>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
}
#endif


// The pair loop of a path.
PairCounter previous_pair_counter_for(CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return add_counts_for_two_avx512;
    if (path == path_avx2) return add_counts_for_two_avx2;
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

// chi_biv's counts and statistics, counted on `path`.
// Reference pairs per group, and observations per chunk: 16 KB of x and y.
const int biv_group_pairs = 16;
const int biv_chunk = 1024;

void previous_biv_statistics(const double *x, const double *y, int n, double *lambda,
                    double *chi, int *index, int *n_kept, CountingPath path) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const PairCounter count_pairs = previous_pair_counter_for(path);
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


#if defined(BRENZEL_WIDE_PATHS)
// Keeps a comparison's result as a vector of all-ones lanes. Without it g++
// (12) merges the comparisons of a block's columns into one chain of
// AVX-512 mask operations, which it then cannot emit and expands lane by
// lane, ten times slower; an empty asm with the vector in a register is a
// barrier that costs no instruction. (clang emits the chain well, and
// checks the asm before it knows the target, so it goes without.)
template <typename Vector>
BRENZEL_ALWAYS_INLINE void keep_as_lanes(Vector *v) {
#if defined(__clang__)
    (void)v;
#else
    __asm__("" : "+v"(*v));
#endif
}

// One vector of `width` candidates starting at j: the tests of every tested
// column, each block's passes counted in its lane counters and the joint
// passes in joint_count. A block shape fixed at compile time
// (fixed_blocks, fixed_size > 0) unrolls completely, so that the counters
// and tests stay in registers.
template <int width, int fixed_blocks, int fixed_size>
BRENZEL_ALWAYS_INLINE void count_lanes(const double *const *columns, std::ptrdiff_t j,
                                       const typename Lanes<width>::Counts *flip,
                                       const typename Lanes<width>::Doubles *threshold,
                                       const WideLayout *layout,
                                       typename Lanes<width>::Counts *block_count,
                                       typename Lanes<width>::Counts *joint_count) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    Counts joint;
    fill_lanes(&joint, std::int64_t(-1));
    int c = 0;
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) {
        const int size = fixed_size > 0 ? fixed_size : layout->size[b];
        Counts pass;
        fill_lanes(&pass, std::int64_t(-1));
#pragma GCC unroll 16
        for (int s = 0; s < size; ++s, ++c) {
            Doubles v;
            std::memcpy(&v, columns[c] + j, sizeof v);  // an unaligned load
            const Doubles flipped = (Doubles)((Counts)v ^ flip[c]);
            Counts passes_column = (Counts)(flipped <= threshold[c]);
            keep_as_lanes(&passes_column);
            pass &= passes_column;
        }
        block_count[b] -= pass;  // all-ones lanes count by subtracting
        joint &= pass;
    }
    *joint_count -= joint;
}

// The chunk loop of every wide path, `width` candidates at a time: 4 with
// AVX2, 8 with AVX-512. The candidates that do not fill a vector go through
// the same test padded with NaN, which fails every column test, so the
// padding is counted nowhere (every block the loop sees has a column).
template <int width, int fixed_blocks, int fixed_size>
BRENZEL_ALWAYS_INLINE void count_chunk_in_lanes(const double *const *columns,
                                                const ColumnTest *tests,
                                                const WideLayout *layout, int begin,
                                                int end, int *counts) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    const int n_blocks = fixed_blocks > 0 ? fixed_blocks : layout->n_blocks;
    const int n_columns =
        fixed_blocks > 0 ? fixed_blocks * fixed_size : layout->n_columns;
    Counts flip[max_wide_columns];
    Doubles threshold[max_wide_columns];
    Counts block_count[max_wide_columns];
    Counts joint_count = {};
#pragma GCC unroll 16
    for (int c = 0; c < n_columns; ++c) {
        fill_lanes(&flip[c], static_cast<std::int64_t>(tests[c].flip));
        fill_lanes(&threshold[c], tests[c].threshold);
    }
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) block_count[b] = Counts{};
    // Differences, not sums, bound the loop: end may be close to INT_MAX.
    int j = begin;
    for (; end - j >= width; j += width)
        count_lanes<width, fixed_blocks, fixed_size>(columns, j, flip, threshold, layout,
                                                     block_count, &joint_count);
    if (end - j > 0) {
        double padded[max_wide_columns][width];
        const double *padded_columns[max_wide_columns];
        for (int c = 0; c < n_columns; ++c) {
            for (int k = 0; k < width; ++k) padded[c][k] = std::nan("");
            std::memcpy(padded[c], columns[c] + j, sizeof(double) * (end - j));
            padded_columns[c] = padded[c];
        }
        count_lanes<width, fixed_blocks, fixed_size>(padded_columns, 0, flip, threshold,
                                                     layout, block_count, &joint_count);
    }
#pragma GCC unroll 16
    for (int b = 0; b < n_blocks; ++b) counts[b] += sum_of_lanes(block_count[b]);
    counts[n_blocks] += sum_of_lanes(joint_count);
}

template <int fixed_blocks, int fixed_size>
BRENZEL_AVX512 void count_chunk_avx512(const double *const *columns,
                                       const ColumnTest *tests,
                                       const WideLayout *layout, int begin,
                                       int end, int *counts) {
    count_chunk_in_lanes<8, fixed_blocks, fixed_size>(columns, tests, layout, begin,
                                                      end, counts);
}

template <int fixed_blocks, int fixed_size>
BRENZEL_AVX2 void count_chunk_avx2(const double *const *columns,
                                   const ColumnTest *tests,
                                   const WideLayout *layout, int begin, int end,
                                   int *counts) {
    count_chunk_in_lanes<4, fixed_blocks, fixed_size>(columns, tests, layout, begin,
                                                      end, counts);
}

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

// The chunk loop for a path and layout, or null for the baseline.
#endif

ChunkCounter previous_chunk_counter_for(CountingPath path, const WideLayout *layout) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return chunk_counter_from<LoopsAvx512>(layout);
    if (path == path_avx2) return chunk_counter_from<LoopsAvx2>(layout);
#endif
    (void)path;
    (void)layout;
    return nullptr;
}

// References per group, and bytes of tested columns per chunk of
// candidates: a chunk stays in the second-level cache while the group's
// references pass over it.
const int wide_group_size = 32;
const int wide_chunk_bytes = 128 * 1024;

// chi_mult_direct's counting and results on a wide path. A group's counts
// live on the stack (wide_group_size x (max_wide_columns + 1) ints).
void previous_direct_results_wide(const double *X, int n, int K,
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


}  // namespace
}  // namespace brenzel

void previous_chi_biv(const double *x, const double *y, int n, double *lambda,
                      double *chi, int *index, int *n_kept,
                      brenzel::CountingPath path) {
    const brenzel::FloatMode caller = brenzel::enter_ieee_mode();
    brenzel::previous_biv_statistics(x, y, n, lambda, chi, index, n_kept, path);
    brenzel::leave_ieee_mode(caller);
}

void previous_chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                              double *result, double *work, int *block_counts,
                              brenzel::CountingPath path) {
    using namespace brenzel;
    WideLayout layout;
    const ChunkCounter count_chunk =
        n > 0 && d > 0 && K > 0 && wide_layout_of(D, K, d, &layout) && layout.n_columns > 0
            ? previous_chunk_counter_for(path, &layout)
            : nullptr;
    if (!count_chunk) {  // the baseline loop, unchanged
        chi_mult_direct_on_path(X, n, d, D, K, result, work, block_counts, path_baseline);
        return;
    }
    // As the kernel did: the row-major copy on every path.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t>(d); ++c)
            work[i * d + c] = X[i + c * static_cast<std::size_t>(n)];
    const FloatMode caller = enter_ieee_mode();
    previous_direct_results_wide(X, n, K, &layout, count_chunk, result, block_counts);
    leave_ieee_mode(caller);
}

// The query of that version, at every call: __get_cpuid and
// __get_cpuid_count each ask leaf 0 first, so four CPUID instructions when
// the processor has AVX-512.
namespace {
bool previous_path_runs_here(brenzel::CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    const unsigned states = brenzel::saved_register_states();
    if ((states & 0x6u) != 0x6u) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    if (path == brenzel::path_avx2) return (ebx & bit_AVX2) != 0;
    return (ebx & bit_AVX512F) != 0 && (states & 0xE6u) == 0xE6u;
#else
    (void)path;
    return false;
#endif
}

brenzel::CountingPath previous_chosen_path() {
    if (previous_path_runs_here(brenzel::path_avx512)) return brenzel::path_avx512;
    if (previous_path_runs_here(brenzel::path_avx2)) return brenzel::path_avx2;
    return brenzel::path_baseline;
}
}  // namespace

void previous_chi_biv_dispatched(const double *x, const double *y, int n, double *lambda,
                                 double *chi, int *index, int *n_kept) {
    previous_chi_biv(x, y, n, lambda, chi, index, n_kept, previous_chosen_path());
}

void previous_chi_mult_direct_dispatched(const double *X, int n, int d, const int *D,
                                         int K, double *result, double *work,
                                         int *block_counts) {
    previous_chi_mult_direct(X, n, d, D, K, result, work, block_counts,
                             previous_chosen_path());
}
