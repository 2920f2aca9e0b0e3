// Bivariate chi-plot values (Fisher and Switzer 1985): for every
// observation, the proportions of the others at or below it in x, in y and
// in both, and from them lambda and chi.
//
// Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing dependence.
// Biometrika 72(2), 253-265.
#include "kernels_internal.h"

#include <cmath>

namespace brenzel {
namespace {

// Adds j's contribution to the counts of the reference (xi, yi).
inline void add_one_pair(double xj, double yj, double xi, double yi,
                         BivCounts *counts) {
    const int below_x = xj <= xi;
    const int below_y = yj <= yi;
    counts->x += below_x;
    counts->y += below_y;
    counts->xy += below_x & below_y;
}

// Counts, over the j in [begin, end), for a block of references at once:
// every x[j], y[j] loaded serves all of them, so that from n in the tens
// of thousands, where x and y no longer fit in the first-level cache,
// loading does not become the limit, and each trip of the loop serves
// `refs` times as many pairs. Every j counts, the references themselves
// included: the caller takes each reference's own pair off again.
//
// No data-dependent branch: on random data "x[j] <= xi" is a coin flip, and
// a branch on it would be mispredicted half the time. Each comparison
// becomes a 0/1 (an all-ones lane in the vector version) that is summed.
#if defined(__GNUC__)
// The AVX-512 path keeps the three counts of a reference packed in the bit
// fields of one 64-bit lane: x in bits 0-20, y in bits 21-41, both in bits
// 42-63. Each comparison mask then feeds one masked operation: where
// y[j] <= yi the increment is 1 + 2^42 (x and both) instead of 1, and is
// added where x[j] <= xi; 2^21 is added where y[j] <= yi. With AVX-512 a
// comparison writes a mask register and these are a blend and two masked
// adds: 5 instructions for `width` pairs, against 6 and three registers
// for separate counts. A lane gains at most 1 per field per vector, so the
// fields are emptied into the int counts every 2^20 candidates, well
// before one could carry into the next.
const int y_field_shift = 21;
const int both_field_shift = 42;
const int packed_run = biv_packed_run;
static_assert(packed_run < (1 << y_field_shift),
              "a run's counts fit a field of 21 bits, whatever the width");

// The counts of one packed lane vector, added to `counts`.
template <typename Counts>
BRENZEL_ALWAYS_INLINE void add_packed_counts(const Counts &packed, BivCounts *counts) {
    const std::int64_t field = (std::int64_t(1) << y_field_shift) - 1;
    counts->x += sum_of_lanes(packed & field);
    counts->y += sum_of_lanes((packed >> y_field_shift) & field);
    // The last field stays below 2^21, so the sign bit is clear and the
    // shift brings in zeros.
    counts->xy += sum_of_lanes(packed >> both_field_shift);
}

// One vector of candidates against every reference of the block, counts
// packed (see above).
template <int width, int refs>
BRENZEL_ALWAYS_INLINE void count_vector_packed(
    const typename Lanes<width>::Doubles &xj, const typename Lanes<width>::Doubles &yj,
    const typename Lanes<width>::Doubles *x_ref, const typename Lanes<width>::Doubles *y_ref,
    typename Lanes<width>::Counts *packed) {
    typedef typename Lanes<width>::Counts Counts;
    Counts x_only, x_and_both, y_unit;
    fill_lanes(&x_only, std::int64_t(1));
    fill_lanes(&x_and_both, std::int64_t(1) + (std::int64_t(1) << both_field_shift));
    fill_lanes(&y_unit, std::int64_t(1) << y_field_shift);
#pragma GCC unroll 8
    for (int r = 0; r < refs; ++r) {
        const Counts below_x = (Counts)(xj <= x_ref[r]);
        const Counts below_y = (Counts)(yj <= y_ref[r]);
        const Counts increment = below_y ? x_and_both : x_only;
        packed[r] = below_x ? packed[r] + increment : packed[r];
        packed[r] = below_y ? packed[r] + y_unit : packed[r];
    }
}

template <int width, int refs>
BRENZEL_ALWAYS_INLINE void count_block_packed(const double *x, const double *y,
                                              int begin, int end,
                                              const double *x_refs,
                                              const double *y_refs,
                                              BivCounts *counts) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    Doubles x_ref[refs], y_ref[refs];
    for (int r = 0; r < refs; ++r) {
        fill_lanes(&x_ref[r], x_refs[r]);
        fill_lanes(&y_ref[r], y_refs[r]);
    }
    // Bounds are compared as differences: end - j cannot overflow where
    // j + width would, for end up to INT_MAX.
    int j = begin;
    while (end - j >= width) {
        const int whole = (end - j) - (end - j) % width;
        const int run_end = j + (whole < packed_run ? whole : packed_run);
        Counts packed[refs];
        for (int r = 0; r < refs; ++r) packed[r] = Counts{};
        for (; j < run_end; j += width) {
            Doubles xj, yj;
            std::memcpy(&xj, x + j, sizeof xj);  // unaligned loads
            std::memcpy(&yj, y + j, sizeof yj);
            count_vector_packed<width, refs>(xj, yj, x_ref, y_ref, packed);
        }
        for (int r = 0; r < refs; ++r) add_packed_counts(packed[r], &counts[r]);
    }
    for (; j < end; ++j)
        for (int r = 0; r < refs; ++r) add_one_pair(x[j], y[j], x_refs[r], y_refs[r], &counts[r]);
}

// The same with a count per field, for the paths without mask registers:
// AVX2 and the 16-byte baseline compare into vectors of all-ones lanes
// (-1) where the comparison holds, ordered and quiet, so false with a NaN
// on either side as in add_one_pair, and subtracting such a mask counts.
// Packing would take a blend or three logical operations more per
// reference there, where three counts take three subtractions and one AND:
// measured on a Zen 5 core, packed AVX2 counts ran no faster than the two-
// reference loop before them, separate counts of four references 1.2x
// faster.
template <int width, int refs>
BRENZEL_ALWAYS_INLINE void count_block_separate(const double *x, const double *y,
                                              int begin, int end,
                                              const double *x_refs,
                                              const double *y_refs,
                                              BivCounts *counts) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    Doubles x_ref[refs], y_ref[refs];
    Counts below_x_count[refs], below_y_count[refs], below_both_count[refs];
    for (int r = 0; r < refs; ++r) {
        fill_lanes(&x_ref[r], x_refs[r]);
        fill_lanes(&y_ref[r], y_refs[r]);
        below_x_count[r] = below_y_count[r] = below_both_count[r] = Counts{};
    }
    int j = begin;
    for (; end - j >= width; j += width) {
        Doubles xj, yj;
        std::memcpy(&xj, x + j, sizeof xj);  // unaligned loads
        std::memcpy(&yj, y + j, sizeof yj);
#pragma GCC unroll 8
        for (int r = 0; r < refs; ++r) {
            const Counts below_x = (Counts)(xj <= x_ref[r]);
            const Counts below_y = (Counts)(yj <= y_ref[r]);
            below_x_count[r] -= below_x;
            below_y_count[r] -= below_y;
            below_both_count[r] -= below_x & below_y;
        }
    }
    // A lane gains at most 1 per vector: 64-bit lanes cannot overflow.
    for (int r = 0; r < refs; ++r) {
        counts[r].x += sum_of_lanes(below_x_count[r]);
        counts[r].y += sum_of_lanes(below_y_count[r]);
        counts[r].xy += sum_of_lanes(below_both_count[r]);
    }
    for (; j < end; ++j)
        for (int r = 0; r < refs; ++r) add_one_pair(x[j], y[j], x_refs[r], y_refs[r], &counts[r]);
}

// The baseline's loop: two references, 16-byte vectors (SSE2 has 16
// registers and no blend).
void count_block_of_two(const double *x, const double *y, int begin, int end,
                        const double *x_refs, const double *y_refs,
                        BivCounts *counts) {
    count_block_separate<2, 2>(x, y, begin, end, x_refs, y_refs, counts);
}
#else
void count_block_of_two(const double *x, const double *y, int begin, int end,
                        const double *x_refs, const double *y_refs,
                        BivCounts *counts) {
    for (int j = begin; j < end; ++j) {
        add_one_pair(x[j], y[j], x_refs[0], y_refs[0], &counts[0]);
        add_one_pair(x[j], y[j], x_refs[1], y_refs[1], &counts[1]);
    }
}
#endif

#if defined(BRENZEL_WIDE_PATHS)
// References per block on the wide paths: with AVX-512's 32 registers,
// eight references' 16 broadcast values and 8 packed counts stay in
// registers beside the candidates and the constants. AVX2 has 16
// registers: four references' 12 counts stay there and the compares read
// the broadcast references from the stack.
const int avx512_block_refs = 8;
const int avx2_block_refs = 4;

BRENZEL_AVX2 void count_block_avx2(const double *x, const double *y, int begin,
                                   int end, const double *x_refs,
                                   const double *y_refs, BivCounts *counts) {
    count_block_separate<4, avx2_block_refs>(x, y, begin, end, x_refs, y_refs, counts);
}

BRENZEL_AVX512 void count_block_avx512(const double *x, const double *y, int begin,
                                       int end, const double *x_refs,
                                       const double *y_refs, BivCounts *counts) {
    count_block_packed<8, avx512_block_refs>(x, y, begin, end, x_refs, y_refs, counts);
}
#endif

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
// References per group, and candidates per chunk: 32 KB of x and y.
const int biv_group_refs = 32;
const int biv_chunk = 2048;
static_assert(biv_group_refs % 8 == 0, "a group holds whole blocks on every path");

void biv_statistics(const double *x, const double *y, int n, double *lambda,
                    double *chi, int *index, int *n_kept, CountingPath path) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const double pairs = static_cast<double>(n) * static_cast<double>(n);
    const BivLoop loop = biv_loop_for(chosen_path(path, pairs));
    const double n_others = static_cast<double>(n - 1);
    const double threshold = lambda_threshold(n_others);
    BivOutput out = {lambda, chi, index, 0};
    // A group of references passes over the candidates a chunk at a time,
    // so that x and y are read from the first-level cache, in blocks of
    // loop.refs references (the last block of the last group padded with
    // NaN references, which nothing is at or below). Every candidate
    // counts, each reference's own pair included; that pair is taken off
    // afterwards by the same comparison, so the counts are over j != i.
    double x_refs[biv_group_refs], y_refs[biv_group_refs];
    BivCounts counts[biv_group_refs];
    for (int first = 0, group = 0; first < n; first += group) {
        group = n - first < biv_group_refs ? n - first : biv_group_refs;
        const int padded = (group + loop.refs - 1) / loop.refs * loop.refs;
        for (int r = 0; r < padded; ++r) {
            x_refs[r] = r < group ? x[first + r] : NAN;
            y_refs[r] = r < group ? y[first + r] : NAN;
            counts[r] = BivCounts{0, 0, 0};
        }
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < biv_chunk ? n - begin : biv_chunk;
            for (int block = 0; block < padded; block += loop.refs)
                loop.count(x, y, begin, begin + length, x_refs + block, y_refs + block,
                           counts + block);
        }
        for (int r = 0; r < group; ++r) {
            BivCounts own = {0, 0, 0};
            add_one_pair(x_refs[r], y_refs[r], x_refs[r], y_refs[r], &own);
            const BivCounts others = {counts[r].x - own.x, counts[r].y - own.y,
                                      counts[r].xy - own.xy};
            keep_if_inside(others, first + r, n_others, threshold, &out);
        }
    }
    *n_kept = out.kept;
}

}  // namespace

// The block loop of a path (one the processor runs).
BivLoop biv_loop_for(CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return BivLoop{count_block_avx512, avx512_block_refs};
    if (path == path_avx2) return BivLoop{count_block_avx2, avx2_block_refs};
#else
    (void)path;
#endif
    return BivLoop{count_block_of_two, 2};
}

void chi_biv_on_path(const double *x, const double *y, int n, double *lambda,
                     double *chi, int *index, int *n_kept, CountingPath path) {
    const FloatMode caller = enter_ieee_mode();
    biv_statistics(x, y, n, lambda, chi, index, n_kept, path);
    leave_ieee_mode(caller);
}

}  // namespace brenzel

extern "C" void chi_biv(const double *x, const double *y, int n, double *lambda,
                        double *chi, int *index, int *n_kept) {
    brenzel::chi_biv_on_path(x, y, n, lambda, chi, index, n_kept, brenzel::path_best);
}
