#include "kernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
#endif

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
    int j = begin;
    for (; j + 2 <= end; j += 2) {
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

// Counts of one reference over all j in [begin, end) (the last observation
// when n is odd): the same loop, with the reference in both places.
inline void add_counts(const double *x, const double *y, int begin, int end,
                       double xi, double yi, BivCounts *counts) {
    BivCounts unused = {0, 0, 0};
    add_counts_for_two(x, y, begin, end, xi, yi, xi, yi, counts, &unused);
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

// Sign-directed dominance for one column: against a positive reference a
// candidate passes at or below it, otherwise strictly above it. Any
// comparison with NaN is false, so NaN on either side fails.
inline int passes_column(double reference, double candidate) {
    return reference > 0.0 ? candidate <= reference : candidate > reference;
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
inline LanePair passes_two(DoublePair candidates, DoublePair r) {
    return positive_reference ? (LanePair)(candidates <= r)
                              : (LanePair)(candidates > r);
}

// ANDs column c's test into the block flags of the tile's candidates. On
// the block's last column the block is finished at the same time: the
// passes are counted (returned) and folded into the joint flags, so the
// block flags need not be stored. An odd last candidate is paired with
// itself; its second lane is 0 in the flags from the start.
template <bool positive_reference, bool last_column>
int apply_column(const double *tile_rows, std::size_t n_cols, int length,
                 int c, double reference, LanePair *block_flags,
                 LanePair *joint_flags) {
    const DoublePair r = {reference, reference};
    const int full_pairs = length / 2;
    LanePair count = {0, 0};
    const double *row = tile_rows;
    int p = 0;
    for (; p < full_pairs; ++p, row += 2 * n_cols) {
        const LanePair pass =
            block_flags[p] &
            passes_two<positive_reference>(column_of_two(row, row + n_cols, c), r);
        if (last_column) {
            count -= pass;
            joint_flags[p] &= pass;
        } else {
            block_flags[p] = pass;
        }
    }
    if (p < (length + 1) / 2) {
        const LanePair pass =
            block_flags[p] &
            passes_two<positive_reference>(column_of_two(row, row, c), r);
        if (last_column) {
            count -= pass;
            joint_flags[p] &= pass;
        } else {
            block_flags[p] = pass;
        }
    }
    return lane_sum(count);
}

// One block's column range for one reference over one tile. The direction
// of each column test depends on the reference value alone, so the branch
// that picks it repeats its pattern from tile to tile and is predicted.
int count_block_in_tile(const double *reference, const double *tile_rows,
                        std::size_t n_cols, int length, int start, int end,
                        const LanePair *valid, LanePair *block_flags,
                        LanePair *joint_flags) {
    const int pairs = (length + 1) / 2;
    for (int p = 0; p < pairs; ++p) block_flags[p] = valid[p];
    for (int c = start; c < end - 1; ++c) {
        if (reference[c] > 0.0)
            apply_column<true, false>(tile_rows, n_cols, length, c, reference[c],
                                      block_flags, joint_flags);
        else
            apply_column<false, false>(tile_rows, n_cols, length, c,
                                       reference[c], block_flags, joint_flags);
    }
    const int c = end - 1;
    return reference[c] > 0.0
               ? apply_column<true, true>(tile_rows, n_cols, length, c,
                                          reference[c], block_flags, joint_flags)
               : apply_column<false, true>(tile_rows, n_cols, length, c,
                                           reference[c], block_flags,
                                           joint_flags);
}

// Block and joint counts of one reference row against all n rows.
int count_dominating_rows(const double *work, int n, int d, const int *D,
                          int K, std::size_t i, int *block_counts) {
    std::memset(block_counts, 0, sizeof(int) * static_cast<std::size_t>(K));
    const std::size_t n_cols = static_cast<std::size_t>(d);
    const double *reference = work + i * n_cols;
    LanePair valid[tile_pairs], block_flags[tile_pairs], joint_flags[tile_pairs];
    int joint = 0;
    for (int first = 0; first < n; first += tile_size) {
        const int length = n - first < tile_size ? n - first : tile_size;
        const int pairs = (length + 1) / 2;
        const double *tile_rows =
            work + static_cast<std::size_t>(first) * n_cols;
        for (int p = 0; p < pairs; ++p) {
            const LanePair both = {-1, 2 * p + 1 < length ? -1 : 0};
            valid[p] = both;
            joint_flags[p] = both;
        }
        int start = 0;
        for (int k = 0; k < K; ++k) {
            const int end = block_end(start, D[k], d);
            block_counts[k] +=
                end > start
                    ? count_block_in_tile(reference, tile_rows, n_cols, length,
                                          start, end, valid, block_flags,
                                          joint_flags)
                    : length;  // a block without columns passes everyone
            start = end;
        }
        LanePair passed_all = {0, 0};
        for (int p = 0; p < pairs; ++p) passed_all -= joint_flags[p];
        joint += lane_sum(passed_all);
    }
    return joint;
}
#else
// Block and joint counts of one reference row against all n rows.
int count_dominating_rows(const double *work, int n, int d, const int *D,
                          int K, std::size_t i, int *block_counts) {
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
 * Bitset counting
 * ---------------------------------------------------------------------- */

typedef std::uint64_t Word;

struct ValueIndex {
    double value;
    int index;
};

// The bitset method's working memory may not exceed 2^30 bytes (n <= 65535).
const std::uint64_t max_bitset_bytes = std::uint64_t(1) << 30;

// Ascending value, equal values by ascending index, and every NaN after
// every number (NaNs among themselves by index). This is a total order even
// with NaN, so any sort algorithm stays inside the array, finishes, and
// yields the same sequence.
int compare_value_index(const void *pa, const void *pb) {
    const ValueIndex *a = static_cast<const ValueIndex *>(pa);
    const ValueIndex *b = static_cast<const ValueIndex *>(pb);
    const bool a_nan = std::isnan(a->value);
    const bool b_nan = std::isnan(b->value);
    if (a_nan != b_nan) return a_nan ? 1 : -1;
    if (!a_nan) {
        if (a->value < b->value) return -1;
        if (a->value > b->value) return 1;
    }
    return (a->index > b->index) - (a->index < b->index);
}

// Number of set bits, by the classic SWAR reduction: portable, and much
// faster than the library call that __builtin_popcountll becomes without
// -mpopcnt.
inline int popcount_word(Word w) {
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
}

inline Word last_word_mask(int n) {
    const int spare = n % 64;
    return spare == 0 ? ~Word(0) : (Word(1) << spare) - 1;
}

// Every row set to "all n observations": ones, spare bits of the last word 0.
void fill_rows_with_all(Word *rows, std::size_t n_rows, std::size_t words,
                        Word mask) {
    for (std::size_t i = 0; i < n_rows; ++i) {
        Word *row = rows + i * words;
        for (std::size_t w = 0; w < words; ++w) row[w] = ~Word(0);
        row[words - 1] &= mask;
    }
}

inline void set_bit(Word *row, int j) {
    row[j >> 6] |= Word(1) << (j & 63);
}

inline void and_row(Word *target, const Word *source, std::size_t words) {
    for (std::size_t w = 0; w < words; ++w) target[w] &= source[w];
}

// Narrows every block row by one column. The records are sorted with NaN
// last, so the first n_numbers hold the column's numbers in ascending order.
//
// A positive reference u keeps {j : x(j) <= x(u)}: walking upwards, that is
// the set met so far once u's tie group is complete. A non-positive
// reference keeps {j : x(j) > x(u)}: walking downwards, the set met before
// u's tie group. Building both sets by adding observations, rather than
// taking the complement of one, keeps NaN candidates out of both, so they
// never pass; a NaN reference lets nobody pass. `seen` is one scratch row.
void narrow_by_column(const ValueIndex *records, int n, std::size_t words,
                      Word *block_rows, Word *seen) {
    int n_numbers = n;
    while (n_numbers > 0 && std::isnan(records[n_numbers - 1].value))
        --n_numbers;

    std::memset(seen, 0, sizeof(Word) * words);
    for (int start = 0; start < n_numbers;) {
        int end = start;  // the tie group is records[start, end)
        while (end < n_numbers && records[end].value == records[start].value)
            set_bit(seen, records[end++].index);
        if (records[start].value > 0.0)
            for (int p = start; p < end; ++p)
                and_row(block_rows + static_cast<std::size_t>(
                                         records[p].index) * words,
                        seen, words);
        start = end;
    }

    std::memset(seen, 0, sizeof(Word) * words);
    for (int end = n_numbers; end > 0;) {
        int start = end;  // the tie group is records[start, end)
        while (start > 0 && records[start - 1].value == records[end - 1].value)
            --start;
        if (!(records[start].value > 0.0))
            for (int p = start; p < end; ++p) {
                Word *row = block_rows + static_cast<std::size_t>(
                                             records[p].index) * words;
                and_row(row, seen, words);
            }
        for (int p = start; p < end; ++p) set_bit(seen, records[p].index);
        end = start;
    }

    for (int p = n_numbers; p < n; ++p)
        std::memset(block_rows + static_cast<std::size_t>(records[p].index) *
                                     words,
                    0, sizeof(Word) * words);
}

void fill_records(const double *column, int n, ValueIndex *records) {
    for (int i = 0; i < n; ++i) {
        records[i].value = column[i];
        records[i].index = i;
    }
}

// Folds the finished block into the joint rows and stores each
// observation's block count.
void close_block(Word *block_rows, Word *joint_rows, int n, std::size_t words,
                 int *block_count_column) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        Word *block_row = block_rows + i * words;
        Word *joint_row = joint_rows + i * words;
        int count = 0;
        for (std::size_t w = 0; w < words; ++w) {
            count += popcount_word(block_row[w]);
            joint_row[w] &= block_row[w];
        }
        block_count_column[i] = count;
    }
}

int count_row(const Word *row, std::size_t words) {
    int count = 0;
    for (std::size_t w = 0; w < words; ++w) count += popcount_word(row[w]);
    return count;
}

}  // namespace

extern "C" {

void chi_biv(const double *x, const double *y, int n, double *lambda,
             double *chi, int *index, int *n_kept) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const double n_others = static_cast<double>(n - 1);
    const double threshold = lambda_threshold(n_others);
    BivOutput out = {lambda, chi, index, 0};
    // References two at a time: both count every j outside {i, i + 1} in
    // one pass, then each counts the other one.
    int i = 0;
    for (; i + 1 < n; i += 2) {
        BivCounts first = {0, 0, 0}, second = {0, 0, 0};
        add_counts_for_two(x, y, 0, i, x[i], y[i], x[i + 1], y[i + 1], &first,
                           &second);
        add_counts_for_two(x, y, i + 2, n, x[i], y[i], x[i + 1], y[i + 1],
                           &first, &second);
        add_one_pair(x[i + 1], y[i + 1], x[i], y[i], &first);
        add_one_pair(x[i], y[i], x[i + 1], y[i + 1], &second);
        keep_if_inside(first, i, n_others, threshold, &out);
        keep_if_inside(second, i + 1, n_others, threshold, &out);
    }
    if (i < n) {
        BivCounts last = {0, 0, 0};
        add_counts(x, y, 0, i, x[i], y[i], &last);
        keep_if_inside(last, i, n_others, threshold, &out);
    }
    *n_kept = out.kept;
}

void chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                     double *result, double *work, int *block_counts) {
    if (n <= 0) return;
    copy_row_major(X, n, d, work);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        // With no blocks everybody passes jointly and no count is touched.
        const int joint = K > 0 ? count_dominating_rows(work, n, d, D, K, i,
                                                        block_counts)
                                : n;
        result[i] = chi_from_counts(joint, block_counts, K, n);
    }
}

void chi_mult(const double *X, int n, int d, const int *D, int K,
              double *result, double *work, int *block_counts) {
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

    Word *block_rows = bitsets;
    Word *joint_rows = bitsets + n_rows * words;
    Word *scratch_row = bitsets + 2 * n_rows * words;
    const Word mask = last_word_mask(n);
    fill_rows_with_all(joint_rows, n_rows, words, mask);

    int start = 0;
    for (int k = 0; k < K; ++k) {
        fill_rows_with_all(block_rows, n_rows, words, mask);
        const int end = block_end(start, D[k], d);
        for (int c = start; c < end; ++c) {
            fill_records(X + static_cast<std::size_t>(c) * n_rows, n, records);
            std::qsort(records, n_rows, sizeof(ValueIndex),
                       compare_value_index);
            narrow_by_column(records, n, words, block_rows, scratch_row);
        }
        start = end;
        close_block(block_rows, joint_rows, n, words,
                    count_table + static_cast<std::size_t>(k) * n_rows);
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
        const int joint = count_row(joint_rows + i * words, words);
        for (int k = 0; k < K; ++k)
            gather[k] = count_table[static_cast<std::size_t>(k) * n_rows + i];
        result[i] = chi_from_counts(joint, gather, K, n);
    }
    std::free(gather);
    std::free(bitsets);
    std::free(records);
    std::free(count_table);
}

}  // extern "C"
