// The multivariate statistic of every observation by direct pairwise
// counting: for each reference, how many observations pass each block and
// all blocks under the sign-directed dominance rule, turned into the
// statistic by chi_from_counts (which the bitset method uses too).
#include "kernels_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brenzel {
namespace {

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
double chi_from_counts(int joint, const int *block_counts, int K, int n) {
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
 * Direct counting
 * ---------------------------------------------------------------------- */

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

}  // namespace

ColumnTest column_test_for(double reference) {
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

namespace {

// The same-sign loops' bounds: references per call, counts of a
// reference (its blocks and the joint count), tested columns, and the
// size from which one-column blocks count by ranks.
const int max_refs_per_call = 8;
const int max_sign_counts = 5;
const int max_sign_columns = 4;
const int min_n_for_ranks = 16384;
const unsigned max_sign_patterns = 1u << max_sign_columns;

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
BRENZEL_AVX2 void count_chunk_avx2(const double *const *columns,
                                   const ColumnTest *tests,
                                   const WideLayout *layout, int begin, int end,
                                   int *counts) {
    count_chunk_in_lanes<4, fixed_blocks, fixed_size>(columns, tests, layout, begin,
                                                      end, counts);
}

template <int fixed_blocks, int fixed_size>
BRENZEL_AVX512 void count_chunk_avx512(const double *const *columns,
                                       const ColumnTest *tests,
                                       const WideLayout *layout, int begin,
                                       int end, int *counts) {
    count_chunk_in_lanes<8, fixed_blocks, fixed_size>(columns, tests, layout, begin,
                                                      end, counts);
}

/* ------------------------------------------------------------------------
 * AVX-512, register-blocked: the common shapes of blocks of two or three
 * columns count several references per loaded vector of candidates, as
 * chi_biv does. For each
 * reference a block's first column is a comparison into a mask register
 * and each further column a comparison under that mask, so the mask that
 * comes out is the block's passes with no AND of its own. Counts are packed
 * three to a 64-bit lane (bits 0-20, 21-41, 42-63): count f of a reference
 * (block f, or the joint count after the last block) is field f % 3 of its
 * lane vector f / 3, and a masked add of that field's unit counts it. A lane
 * gains at most 1 per field per vector, so the fields are emptied every
 * 2^20 candidates, before one could carry into the next.
 * ---------------------------------------------------------------------- */

const int direct_field_bits = 21;
const int direct_packed_run = 1 << 20;
static_assert(direct_packed_run < (1 << direct_field_bits),
              "a run's counts fit a field of 21 bits");

// Adds the fields of `packed` (counts first, first + 1, ... of a
// reference, up to three) to counts[first ...].
BRENZEL_AVX512 BRENZEL_ALWAYS_INLINE void add_direct_fields(const __m512i &packed, int fields,
                                                         int *counts) {
    typedef Lanes<8>::Counts Counts;
    const Counts lanes = (Counts)packed;
    const std::int64_t field = (std::int64_t(1) << direct_field_bits) - 1;
    // The last field stays below 2^21, so no lane is negative.
    for (int f = 0; f < fields; ++f)
        counts[f] += sum_of_lanes((lanes >> (direct_field_bits * f)) & field);
}

// One vector of candidates, v[c] column c, against `refs` references:
// flip and threshold are their column tests, broadcast.
template <int blocks, int size, int refs>
BRENZEL_AVX512 BRENZEL_ALWAYS_INLINE void count_vector_blocked(const __m512d *v, const __m512i (*flip)[blocks * size],
                                                const __m512d (*threshold)[blocks * size],
                                                __m512i (*packed)[(blocks + 3) / 3]) {
    __m512i unit[3];
    for (int f = 0; f < 3; ++f) unit[f] = _mm512_set1_epi64(std::int64_t(1) << (direct_field_bits * f));
#pragma GCC unroll 8
    for (int r = 0; r < refs; ++r) {
        __mmask8 joint = 0xFF;
#pragma GCC unroll 8
        for (int b = 0; b < blocks; ++b) {
            __mmask8 pass = 0xFF;
#pragma GCC unroll 8
            for (int s = 0; s < size; ++s) {
                const int c = b * size + s;
                const __m512d flipped = _mm512_castsi512_pd(
                    _mm512_xor_si512(_mm512_castpd_si512(v[c]), flip[r][c]));
                pass = s == 0 ? _mm512_cmp_pd_mask(flipped, threshold[r][c], _CMP_LE_OQ)
                              : _mm512_mask_cmp_pd_mask(pass, flipped, threshold[r][c], _CMP_LE_OQ);
            }
            packed[r][b / 3] = _mm512_mask_add_epi64(packed[r][b / 3], pass, packed[r][b / 3],
                                                     unit[b % 3]);
            joint = b == 0 ? pass : static_cast<__mmask8>(joint & pass);
        }
        packed[r][blocks / 3] =
            _mm512_mask_add_epi64(packed[r][blocks / 3], joint, packed[r][blocks / 3],
                                  unit[blocks % 3]);
    }
}

// The loop: `refs` references, their tests at tests[r * max_wide_columns
// + c], their counts at counts[r * (max_wide_columns + 1) + f]. The
// candidates that do not fill a vector go through the same test padded
// with NaN, which fails every column test.
template <int blocks, int size, int refs>
BRENZEL_AVX512 void count_chunk_blocked_avx512(const double *const *columns,
                                               const ColumnTest *tests, const WideLayout *,
                                               int begin, int end, int *counts) {
    const int n_columns = blocks * size;
    const int n_packed = (blocks + 3) / 3;
    __m512i flip[refs][n_columns];
    __m512d threshold[refs][n_columns];
    for (int r = 0; r < refs; ++r)
        for (int c = 0; c < n_columns; ++c) {
            const ColumnTest test = tests[r * max_wide_columns + c];
            flip[r][c] = _mm512_set1_epi64(static_cast<std::int64_t>(test.flip));
            threshold[r][c] = _mm512_set1_pd(test.threshold);
        }
    // The column pointers in locals, so that the compiler keeps them in
    // registers rather than reading them again for every vector.
    const double *column[n_columns];
    for (int c = 0; c < n_columns; ++c) column[c] = columns[c];
    __m512i packed[refs][n_packed];
    // Bounds are compared as differences: end may be close to INT_MAX.
    int j = begin;
    while (end - j > 0) {
        const int whole = (end - j) - (end - j) % 8;
        const int run_end = j + (whole < direct_packed_run ? whole : direct_packed_run);
        for (int r = 0; r < refs; ++r)
            for (int a = 0; a < n_packed; ++a) packed[r][a] = _mm512_setzero_si512();
        for (; j < run_end; j += 8) {
            __m512d v[n_columns];
#pragma GCC unroll 8
            for (int c = 0; c < n_columns; ++c) v[c] = _mm512_loadu_pd(column[c] + j);
            count_vector_blocked<blocks, size, refs>(v, flip, threshold, packed);
        }
        if (whole == 0) {  // fewer than 8 left: padded with NaN
            const __mmask8 real = static_cast<__mmask8>((1u << (end - j)) - 1);
            __m512d v[n_columns];
            for (int c = 0; c < n_columns; ++c)
                v[c] = _mm512_mask_loadu_pd(_mm512_set1_pd(NAN), real, column[c] + j);
            count_vector_blocked<blocks, size, refs>(v, flip, threshold, packed);
            j = end;
        }
        for (int r = 0; r < refs; ++r)
            for (int a = 0; a < n_packed; ++a) {
                const int first = 3 * a, fields = blocks + 1 - first < 3 ? blocks + 1 - first : 3;
                add_direct_fields(packed[r][a], fields,
                                  counts + r * (max_wide_columns + 1) + first);
            }
    }
}

/* ------------------------------------------------------------------------
 * AVX-512, references of one sign pattern: when the references of a call
 * have the same signs column by column, their tests share the flips, and
 * a loaded vector of candidates is flipped once for all of them, which
 * takes the sign handling out of the per-reference work. Each reference
 * then costs its comparisons and its masked adds alone. Where the last
 * block's count and the joint count share a lane vector, one blend picks
 * the last block's unit, or its unit plus the joint unit when all earlier
 * blocks passed, and one masked add under the last block's mask counts
 * both: the joint passes need no AND of masks of their own.
 * ---------------------------------------------------------------------- */

template <int blocks, int size, int refs>
BRENZEL_AVX512 BRENZEL_ALWAYS_INLINE void count_vector_same_signs(
    const __m512d *v, const __m512d (*threshold)[blocks * size],
    __m512i (*packed)[(blocks + 3) / 3]) {
    __m512i unit[3];
    for (int f = 0; f < 3; ++f) unit[f] = _mm512_set1_epi64(std::int64_t(1) << (direct_field_bits * f));
    // The last block's field and the joint field in one lane vector.
    constexpr bool joint_by_blend = (blocks - 1) / 3 == blocks / 3;
    const __m512i last_and_joint =
        _mm512_add_epi64(unit[(blocks - 1) % 3], unit[blocks % 3]);
#pragma GCC unroll 8
    for (int r = 0; r < refs; ++r) {
        __mmask8 joint = 0xFF;
#pragma GCC unroll 8
        for (int b = 0; b < blocks; ++b) {
            __mmask8 pass = 0xFF;
#pragma GCC unroll 8
            for (int s = 0; s < size; ++s) {
                const int c = b * size + s;
                pass = s == 0 ? _mm512_cmp_pd_mask(v[c], threshold[r][c], _CMP_LE_OQ)
                              : _mm512_mask_cmp_pd_mask(pass, v[c], threshold[r][c], _CMP_LE_OQ);
            }
            __m512i &lanes = packed[r][b / 3];
            if (joint_by_blend && b == blocks - 1) {
                const __m512i step = blocks == 1 ? last_and_joint
                                                 : _mm512_mask_blend_epi64(
                                                       joint, unit[b % 3], last_and_joint);
                lanes = _mm512_mask_add_epi64(lanes, pass, lanes, step);
            } else {
                lanes = _mm512_mask_add_epi64(lanes, pass, lanes, unit[b % 3]);
                joint = b == 0 ? pass : static_cast<__mmask8>(joint & pass);
            }
        }
        if (!joint_by_blend)
            packed[r][blocks / 3] = _mm512_mask_add_epi64(packed[r][blocks / 3], joint,
                                                          packed[r][blocks / 3], unit[blocks % 3]);
    }
}

// The loop, with the layout of count_chunk_blocked_avx512; the flips of
// the first reference are those of all.
template <int blocks, int size, int refs>
BRENZEL_AVX512 void count_chunk_same_signs_avx512(const double *const *columns,
                                                  const ColumnTest *tests, const WideLayout *,
                                                  int begin, int end, int *counts) {
    const int n_columns = blocks * size;
    const int n_packed = (blocks + 3) / 3;
    __m512i flip[n_columns];
    __m512d threshold[refs][n_columns];
    for (int c = 0; c < n_columns; ++c)
        flip[c] = _mm512_set1_epi64(static_cast<std::int64_t>(tests[c].flip));
    for (int r = 0; r < refs; ++r)
        for (int c = 0; c < n_columns; ++c)
            threshold[r][c] = _mm512_set1_pd(tests[r * max_wide_columns + c].threshold);
    const double *column[n_columns];
    for (int c = 0; c < n_columns; ++c) column[c] = columns[c];
    __m512i packed[refs][n_packed];
    int j = begin;
    while (end - j > 0) {
        const int whole = (end - j) - (end - j) % 8;
        const int run_end = j + (whole < direct_packed_run ? whole : direct_packed_run);
        for (int r = 0; r < refs; ++r)
            for (int a = 0; a < n_packed; ++a) packed[r][a] = _mm512_setzero_si512();
        for (; j < run_end; j += 8) {
            __m512d v[n_columns];
#pragma GCC unroll 8
            for (int c = 0; c < n_columns; ++c)
                v[c] = _mm512_castsi512_pd(_mm512_xor_si512(
                    _mm512_castpd_si512(_mm512_loadu_pd(column[c] + j)), flip[c]));
            count_vector_same_signs<blocks, size, refs>(v, threshold, packed);
        }
        if (whole == 0) {  // fewer than 8 left: padded with NaN, flipped NaN
            const __mmask8 real = static_cast<__mmask8>((1u << (end - j)) - 1);
            __m512d v[n_columns];
            for (int c = 0; c < n_columns; ++c)
                v[c] = _mm512_castsi512_pd(_mm512_xor_si512(
                    _mm512_castpd_si512(
                        _mm512_mask_loadu_pd(_mm512_set1_pd(NAN), real, column[c] + j)),
                    flip[c]));
            count_vector_same_signs<blocks, size, refs>(v, threshold, packed);
            j = end;
        }
        for (int r = 0; r < refs; ++r)
            for (int a = 0; a < n_packed; ++a) {
                const int first = 3 * a, fields = blocks + 1 - first < 3 ? blocks + 1 - first : 3;
                add_direct_fields(packed[r][a], fields,
                                  counts + r * (max_wide_columns + 1) + first);
            }
    }
}

/* ------------------------------------------------------------------------
 * AVX-512, blocks of one column: a one-column block's count for a
 * reference is a rank in its sorted column, which the driver takes from
 * there, so the pair loop counts the joint passes alone. References of one
 * sign pattern share the flips; the joint test is a compare and a compare
 * under its mask per further column, and one masked add counts it.
 * ---------------------------------------------------------------------- */

const int joint_refs = 6;

template <int blocks, int refs>
BRENZEL_AVX512 BRENZEL_ALWAYS_INLINE void count_joint_vector(const __m512d *v,
                                                             const __m512d (*threshold)[blocks],
                                                             __m512i *joint, __m512i one) {
    // Two short chains of compares rather than one long one; the second
    // chain's mask selects the unit that the first one's mask adds.
    constexpr int half = (blocks + 1) / 2;
#pragma GCC unroll 8
    for (int r = 0; r < refs; ++r) {
        __mmask8 pass = _mm512_cmp_pd_mask(v[0], threshold[r][0], _CMP_LE_OQ);
#pragma GCC unroll 8
        for (int c = 1; c < half; ++c)
            pass = _mm512_mask_cmp_pd_mask(pass, v[c], threshold[r][c], _CMP_LE_OQ);
        if constexpr (half < blocks) {
            __mmask8 rest = _mm512_cmp_pd_mask(v[half], threshold[r][half], _CMP_LE_OQ);
#pragma GCC unroll 8
            for (int c = half + 1; c < blocks; ++c)
                rest = _mm512_mask_cmp_pd_mask(rest, v[c], threshold[r][c], _CMP_LE_OQ);
            joint[r] = _mm512_mask_add_epi64(joint[r], pass, joint[r],
                                             _mm512_maskz_mov_epi64(rest, one));
        } else {
            joint[r] = _mm512_mask_add_epi64(joint[r], pass, joint[r], one);
        }
    }
}

// The loop, with the layout of count_chunk_blocked_avx512: it adds to the
// joint counts only. A lane gains at most 1 per vector, far from overflow.
template <int blocks, int refs>
BRENZEL_AVX512 void count_chunk_joint_avx512(const double *const *columns,
                                             const ColumnTest *tests, const WideLayout *,
                                             int begin, int end, int *counts) {
    __m512i flip[blocks];
    __m512d threshold[refs][blocks];
    for (int c = 0; c < blocks; ++c)
        flip[c] = _mm512_set1_epi64(static_cast<std::int64_t>(tests[c].flip));
    for (int r = 0; r < refs; ++r)
        for (int c = 0; c < blocks; ++c)
            threshold[r][c] = _mm512_set1_pd(tests[r * max_wide_columns + c].threshold);
    const double *column[blocks];
    for (int c = 0; c < blocks; ++c) column[c] = columns[c];
    const __m512i one = _mm512_set1_epi64(1);
    __m512i joint[refs];
    for (int r = 0; r < refs; ++r) joint[r] = _mm512_setzero_si512();
    int j = begin;
    for (; end - j >= 8; j += 8) {
        __m512d v[blocks];
#pragma GCC unroll 8
        for (int c = 0; c < blocks; ++c)
            v[c] = _mm512_castsi512_pd(_mm512_xor_si512(
                _mm512_castpd_si512(_mm512_loadu_pd(column[c] + j)), flip[c]));
        count_joint_vector<blocks, refs>(v, threshold, joint, one);
    }
    if (end - j > 0) {  // fewer than 8 left: padded with NaN, flipped NaN
        const __mmask8 real = static_cast<__mmask8>((1u << (end - j)) - 1);
        __m512d v[blocks];
        for (int c = 0; c < blocks; ++c)
            v[c] = _mm512_castsi512_pd(_mm512_xor_si512(
                _mm512_castpd_si512(_mm512_mask_loadu_pd(_mm512_set1_pd(NAN), real, column[c] + j)),
                flip[c]));
        count_joint_vector<blocks, refs>(v, threshold, joint, one);
    }
    for (int r = 0; r < refs; ++r)
        counts[r * (max_wide_columns + 1) + blocks] += sum_of_lanes((Lanes<8>::Counts)joint[r]);
}

// The chunk loop of a path for a layout: the common block shapes (two
// blocks of two columns, two to eight blocks of one) have their own
// unrolled loops, every other layout up to 16 columns the general one.
template <template <int, int> class Loops>
ChunkLoop chunk_loop_from(const WideLayout *layout) {
    const int b = layout->n_blocks, s = layout->uniform_size;
    if (s == 1 && b == 2) return Loops<2, 1>::loop();
    if (s == 1 && b == 3) return Loops<3, 1>::loop();
    if (s == 1 && b == 4) return Loops<4, 1>::loop();
    if (s == 1 && b == 8) return Loops<8, 1>::loop();
    if (s == 2 && b == 2) return Loops<2, 2>::loop();
    if (s == 2 && b == 3) return Loops<3, 2>::loop();
    if (s == 3 && b == 2) return Loops<2, 3>::loop();
    return Loops<0, 0>::loop();
}

// References per loaded vector on AVX-512, by tested columns: each
// reference holds a flip and a threshold per column in registers, 2 of
// AVX-512's 32 per column, beside the candidates and its packed counts.
constexpr int blocked_refs(int columns) { return columns <= 2 ? 4 : columns <= 4 ? 3 : 2; }

// References per call of the same-sign loop for a block shape, or 0 for
// none. Only up to four tested columns: their 16 sign patterns fill whole
// calls of a group of references; with six (64 patterns) too many are
// left over and the loop measured no faster (0.97-1.10x on a Zen 5 core,
// blocks of two and of three columns). One-column blocks keep their loop
// too: the same-sign loop gained nothing there (0.88-1.16x, four blocks).
// Six references measured as fast as four and eight for two blocks of two.
constexpr int same_sign_refs(int blocks, int size) {
    return size >= 2 && blocks * size <= max_sign_columns && blocks + 1 <= max_sign_counts ? 6 : 0;
}
static_assert(same_sign_refs(2, 2) <= max_refs_per_call, "a call's references fit its buffers");

// Blocks of one column get no compare under a mask, and their joint count
// needs an AND of masks per block (kandw), which on a Zen 5 core made the
// register-blocked loop slower than the single-reference one (0.86-0.89x
// for four one-column blocks), so they keep that one for their counts in
// pairs. Two to four of them have the joint-only loop for large n, where
// their block counts come from ranks (see direct_statistics).
template <int fixed_blocks, int fixed_size>
struct LoopsAvx512 {
    static ChunkLoop loop() {
        constexpr int refs = blocked_refs(fixed_blocks * fixed_size);
        constexpr int same_refs = same_sign_refs(fixed_blocks, fixed_size);
        if constexpr (fixed_size == 1 && fixed_blocks <= max_sign_columns) {
            return ChunkLoop{count_chunk_avx512<fixed_blocks, fixed_size>, 1,
                             count_chunk_joint_avx512<fixed_blocks, joint_refs>, joint_refs,
                             true};
        } else if constexpr (fixed_size == 1) {
            return ChunkLoop{count_chunk_avx512<fixed_blocks, fixed_size>, 1, nullptr, 0, false};
        } else if constexpr (same_refs == 0) {
            return ChunkLoop{count_chunk_blocked_avx512<fixed_blocks, fixed_size, refs>, refs,
                             nullptr, 0, false};
        } else {
            return ChunkLoop{count_chunk_blocked_avx512<fixed_blocks, fixed_size, refs>, refs,
                             count_chunk_same_signs_avx512<fixed_blocks, fixed_size, same_refs>,
                             same_refs, false};
        }
    }
};

template <>
struct LoopsAvx512<0, 0> {
    static ChunkLoop loop() { return ChunkLoop{count_chunk_avx512<0, 0>, 1, nullptr, 0, false}; }
};

template <int fixed_blocks, int fixed_size>
struct LoopsAvx2 {
    static ChunkLoop loop() { return ChunkLoop{count_chunk_avx2<fixed_blocks, fixed_size>, 1, nullptr, 0, false}; }
};
#endif

}  // namespace

// The chunk loop for a path and layout, or none for the baseline.
ChunkLoop chunk_loop_for(CountingPath path, const WideLayout *layout) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return chunk_loop_from<LoopsAvx512>(layout);
    if (path == path_avx2) return chunk_loop_from<LoopsAvx2>(layout);
#else
    (void)path;
    (void)layout;
#endif
    return ChunkLoop{nullptr, 0, nullptr, 0, false};
}

namespace {

// References per group, and bytes of tested columns per chunk of
// candidates: a chunk stays in the second-level cache while the group's
// references pass over it.
const int wide_group_size = 32;
const int wide_chunk_bytes = 128 * 1024;

// chi_mult_direct's counting and results on a wide path. A group's counts
// and tests live on the stack (wide_group_size x (max_wide_columns + 1)
// ints and wide_group_size x max_wide_columns tests); the last block of
// references of a group is padded with tests that nobody passes.
void direct_results_wide(const double *X, int n, int K,
                         const WideLayout *layout, ChunkLoop chunk_loop,
                         double *result, int *block_counts) {
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const double *columns[max_wide_columns];
    for (int c = 0; c < layout->n_columns; ++c)
        columns[c] = X + static_cast<std::size_t>(layout->column[c]) * n_rows;
    const int n_columns = layout->n_columns > 0 ? layout->n_columns : 1;
    const int chunk = (wide_chunk_bytes / 8 / n_columns) & ~7;
    const int n_blocks = layout->n_blocks;
    const int refs = chunk_loop.refs;
    const int group_size = wide_group_size / refs * refs;
    int counts[wide_group_size][max_wide_columns + 1];
    ColumnTest tests[wide_group_size][max_wide_columns];
    const ColumnTest nobody = column_test_for(NAN);

    for (int first = 0, group = 0; first < n; first += group) {
        group = n - first < group_size ? n - first : group_size;
        const int padded = (group + refs - 1) / refs * refs;
        for (int g = 0; g < padded; ++g) {
            for (int b = 0; b <= n_blocks; ++b) counts[g][b] = 0;
            for (int c = 0; c < layout->n_columns; ++c)
                tests[g][c] = g < group ? column_test_for(
                                              columns[c][static_cast<std::size_t>(first + g)])
                                        : nobody;
        }
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < chunk ? n - begin : chunk;
            for (int g = 0; g < padded; g += refs)
                chunk_loop.count(columns, tests[g], layout, begin, begin + length, counts[g]);
        }
        for (int g = 0; g < group; ++g) {
            // Blocks without columns are passed by all n.
            for (int k = 0; k < K; ++k) block_counts[k] = n;
            for (int b = 0; b < n_blocks; ++b) block_counts[layout->block[b]] = counts[g][b];
            result[first + g] = chi_from_counts(counts[g][n_blocks], block_counts, K, n);
        }
    }
}

// References per group when grouped by sign pattern: enough that most
// patterns fill whole calls of the same-sign loop. A group keeps only its
// order and counts; each call's tests are made again from X, which costs a
// few comparisons against the call's thousands.
const int sign_group_size = 512;

// The sign pattern of a reference's tests, one bit per column.
inline unsigned sign_pattern(const double *const *columns, std::size_t i, int n_columns) {
    unsigned pattern = 0;
    for (int c = 0; c < n_columns; ++c)
        pattern |= static_cast<unsigned>(column_test_for(columns[c][i]).flip >> 63) << c;
    return pattern;
}

// A column copied to `sorted` in ascending order, its NaN moved to the end
// first; returns how many are not NaN. Heapsort: no heap memory, no
// recursion. The zeros of both signs compare equal and may end in either
// order, which no count below can tell apart.
int sort_column(const double *column, int n, double *sorted) {
    double *end = std::copy(column, column + n, sorted);
    double *numbers_end = std::partition(sorted, end, [](double v) { return !std::isnan(v); });
    std::make_heap(sorted, numbers_end);
    std::sort_heap(sorted, numbers_end);
    return static_cast<int>(numbers_end - sorted);
}

// How many of a sorted column's values pass the one-column test of the
// reference value r (see count_dominating_rows): at or below a positive r,
// above any other, none for a NaN r. NaN values never pass, and they are
// past non_nan.
int passing_in_sorted(const double *sorted, int non_nan, double r) {
    if (std::isnan(r) || non_nan == 0) return 0;
    // A binary search without branches on the data (the references are in
    // no order, so a branch would be a coin flip): everything before `base`
    // is at or below r, everything from base + length on above it.
    int base = 0, length = non_nan;
    while (length > 1) {
        const int half = length / 2;
        base += half & -static_cast<int>(sorted[base + half - 1] <= r);
        length -= half;
    }
    const int at_or_below = base + static_cast<int>(sorted[base] <= r);
    return r > 0.0 ? at_or_below : non_nan - at_or_below;
}

// direct_results_wide for a loop with a same-sign variant: the references
// of a group are put in order of their sign patterns; each pattern's
// references fill whole calls of the same-sign loop, and those left over
// (fewer than a call's worth per pattern) go through the general loop
// together, padded with tests that nobody passes. With a joint-only loop
// (blocks of one column) the block counts are ranks instead: each tested
// column is sorted into `work` once, and a reference's count is where its
// value falls there.
void direct_results_by_signs(const double *X, int n, int K, const WideLayout *layout,
                             ChunkLoop chunk_loop, double *result, double *work,
                             int *block_counts) {
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const int n_columns = layout->n_columns;
    const double *columns[max_wide_columns];
    for (int c = 0; c < n_columns; ++c)
        columns[c] = X + static_cast<std::size_t>(layout->column[c]) * n_rows;
    const int chunk = (wide_chunk_bytes / 8 / n_columns) & ~7;
    const int n_blocks = layout->n_blocks;
    const int refs = chunk_loop.refs, same = chunk_loop.same_refs;
    const int slots = sign_group_size + max_refs_per_call;
    int counts[slots][max_sign_counts];
    unsigned pattern[sign_group_size];
    int by_pattern[sign_group_size], rest[sign_group_size], order[slots];
    int call_counts[max_refs_per_call][max_wide_columns + 1];
    ColumnTest call_tests[max_refs_per_call][max_wide_columns];
    const ColumnTest nobody = column_test_for(NAN);
    int non_nan[max_wide_columns];
    if (chunk_loop.joint_only)
        for (int c = 0; c < n_columns; ++c)
            non_nan[c] = sort_column(columns[c], n, work + static_cast<std::size_t>(c) * n_rows);

    for (int first = 0, group = 0; first < n; first += group) {
        group = n - first < sign_group_size ? n - first : sign_group_size;
        // A counting sort by pattern, stable.
        int starts[max_sign_patterns + 1] = {};
        for (int g = 0; g < group; ++g) {
            pattern[g] = sign_pattern(columns, static_cast<std::size_t>(first + g), n_columns);
            ++starts[pattern[g] + 1];
        }
        for (unsigned q = 0; q < max_sign_patterns; ++q) starts[q + 1] += starts[q];
        for (int g = 0; g < group; ++g) by_pattern[starts[pattern[g]]++] = g;
        // Whole calls of each pattern first, then the rest.
        int placed = 0, left = 0;
        for (int a = 0, b = 0; a < group; a = b) {
            for (b = a; b < group && pattern[by_pattern[b]] == pattern[by_pattern[a]];) ++b;
            const int whole = (b - a) / same * same;
            for (int q = a; q < a + whole; ++q) order[placed++] = by_pattern[q];
            for (int q = a + whole; q < b; ++q) rest[left++] = by_pattern[q];
        }
        const int same_end = placed;
        for (int q = 0; q < left; ++q) order[placed++] = rest[q];
        while ((placed - same_end) % refs != 0) order[placed++] = -1;
        for (int p = 0; p < placed; ++p)
            for (int b = 0; b <= n_blocks; ++b) counts[p][b] = 0;
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < chunk ? n - begin : chunk;
            for (int p = 0; p < placed;) {
                const bool same_signs = p < same_end;
                const int call = same_signs ? same : refs;
                for (int r = 0; r < call; ++r) {
                    for (int b = 0; b <= n_blocks; ++b) call_counts[r][b] = 0;
                    for (int c = 0; c < n_columns; ++c)
                        call_tests[r][c] =
                            order[p + r] >= 0
                                ? column_test_for(
                                      columns[c][static_cast<std::size_t>(first + order[p + r])])
                                : nobody;
                }
                (same_signs ? chunk_loop.same_signs : chunk_loop.count)(
                    columns, call_tests[0], layout, begin, begin + length, call_counts[0]);
                for (int r = 0; r < call; ++r)
                    for (int b = 0; b <= n_blocks; ++b) counts[p + r][b] += call_counts[r][b];
                p += call;
            }
        }
        for (int p = 0; p < placed; ++p) {
            if (order[p] < 0) continue;
            for (int k = 0; k < K; ++k) block_counts[k] = n;
            const std::size_t i = static_cast<std::size_t>(first + order[p]);
            for (int b = 0; b < n_blocks; ++b)
                block_counts[layout->block[b]] =
                    chunk_loop.joint_only
                        ? passing_in_sorted(work + static_cast<std::size_t>(b) * n_rows,
                                            non_nan[b], columns[b][i])
                        : counts[p][b];
            result[first + order[p]] = chi_from_counts(counts[p][n_blocks], block_counts, K, n);
        }
    }
}

// chi_mult_direct's counts and statistics, counted on `path`. The wide
// paths count from X's columns; the row-major copy is made on every path
// all the same, so that `work` ends as documented.
void direct_statistics(const double *X, int n, int d, const int *D, int K,
                       double *result, double *work, int *block_counts,
                       CountingPath path) {
    if (n <= 0) return;
    // A negative column count (reachable only through this exported
    // function) means no columns, as in chi_mult: every block is empty. As a
    // row stride it would wrap to a huge unsigned offset.
    const int n_cols = d > 0 ? d : 0;
    copy_row_major(X, n, n_cols, work);
    WideLayout layout;
    // Without a tested column everybody passes every block: the baseline
    // loop, which counts no pair, gives that at once.
    const bool wide_layout =
        K > 0 && wide_layout_of(D, K, n_cols, &layout) && layout.n_columns > 0;
    const double comparisons = wide_layout ? static_cast<double>(n) *
                                                 static_cast<double>(n) * layout.n_columns
                                           : 0.0;
    const ChunkLoop chunk_loop = wide_layout
                                     ? chunk_loop_for(chosen_path(path, comparisons), &layout)
                                     : ChunkLoop{nullptr, 0, nullptr, 0, false};
    // Sorting the columns and finding each reference in them costs about
    // as much as counting its blocks in the pair loop near n = 8,000
    // (measured on a Zen 5 core), so one-column blocks take ranks only from
    // twice that on.
    const bool same_signs =
        chunk_loop.same_signs && (!chunk_loop.joint_only || n >= min_n_for_ranks);
    if (same_signs) {
        // work holds sorted columns meanwhile; the copy is made again after.
        direct_results_by_signs(X, n, K, &layout, chunk_loop, result, work, block_counts);
        if (chunk_loop.joint_only) copy_row_major(X, n, n_cols, work);
        return;
    }
    if (chunk_loop.count) {
        direct_results_wide(X, n, K, &layout, chunk_loop, result, block_counts);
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

}  // namespace

void chi_mult_direct_on_path(const double *X, int n, int d, const int *D, int K,
                             double *result, double *work, int *block_counts,
                             CountingPath path) {
    const FloatMode caller = enter_ieee_mode();
    direct_statistics(X, n, d, D, K, result, work, block_counts, path);
    leave_ieee_mode(caller);
}

}  // namespace brenzel

extern "C" void chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                                double *result, double *work, int *block_counts) {
    brenzel::chi_mult_direct_on_path(X, n, d, D, K, result, work, block_counts,
                                     brenzel::path_best);
}
