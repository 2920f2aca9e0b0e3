// The kernels' fast paths against plain one-pair-at-a-time counting, at
// the sizes where their loops change shape: vector remainders, odd counts,
// candidate tiles, 64-bit words, the groups of the Harley-Seal count, and
// every way a block can combine with the joint rows. Every instruction-set
// path that this processor runs is forced in turn and must agree bit for
// bit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <pmmintrin.h>
#endif

#include "kernels_internal.h"
#include "support.h"

using namespace brenzel;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Random data; with `special` set, a mix of ties, signed zeros, infinities
// and NaN among normal values.
std::vector<double> make_data(std::size_t count, bool special, std::mt19937_64 &rng) {
    const double specials[] = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0, 0.5};
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> kind(0, 9), pick(0, 7), level(-2, 2);
    std::vector<double> v(count);
    for (double &value : v) {
        const int k = kind(rng);
        value = !special ? normal(rng)
                : k == 0 ? specials[pick(rng)]
                : k < 4  ? static_cast<double>(level(rng))
                         : normal(rng);
    }
    return v;
}

// The counting paths this processor runs; the others are named, so that a
// run on a machine without them says what it did not check.
std::vector<CountingPath> runnable_paths() {
    std::vector<CountingPath> paths;
    for (CountingPath path : {path_baseline, path_avx2, path_avx512}) {
        if (path_runs_here(path))
            paths.push_back(path);
        else
            std::printf("[ SKIPPED  ] counting path %d: not run by this processor\n",
                        static_cast<int>(path));
    }
    return paths;
}

BivResult biv_on_path(const std::vector<double> &x, const std::vector<double> &y,
                      CountingPath path) {
    const int n = static_cast<int>(x.size());
    BivResult r;
    r.lambda.assign(n, -7.0);
    r.chi.assign(n, -7.0);
    r.index.assign(n, -7);
    int kept = -1;
    chi_biv_on_path(x.data(), y.data(), n, r.lambda.data(), r.chi.data(),
                    r.index.data(), &kept, path);
    r.lambda.resize(kept);
    r.chi.resize(kept);
    r.index.resize(kept);
    return r;
}

std::vector<double> direct_on_path(const std::vector<double> &X, int n, int d,
                                   const std::vector<int> &D, CountingPath path) {
    std::vector<double> result(n, -7.0);
    std::vector<double> work(static_cast<std::size_t>(n) * (d > 0 ? d : 0) + 1);
    std::vector<int> block_counts(D.size() + 1);
    chi_mult_direct_on_path(X.data(), n, d, D.data(), static_cast<int>(D.size()),
                            result.data(), work.data(), block_counts.data(), path);
    return result;
}

/* ---------------- bivariate ---------------- */

/* ---------------- multivariate ---------------- */

// The dominance counts pair by pair, straight from their definition.
std::vector<double> plain_mult(const std::vector<double> &X, int n, int d,
                               const std::vector<int> &D) {
    const int K = static_cast<int>(D.size());
    std::vector<double> result(n);
    std::vector<int> counts(K + 1);
    for (int i = 0; i < n; ++i) {
        int joint = 0;
        std::fill(counts.begin(), counts.end(), 0);
        for (int j = 0; j < n; ++j) {
            bool all = true;
            int start = 0;
            for (int k = 0; k < K; ++k) {
                const int end = std::min(d, start + std::max(D[k], 0));
                bool block = true;
                for (int c = start; c < end; ++c) {
                    const double r = X[i + static_cast<std::size_t>(c) * n];
                    const double v = X[j + static_cast<std::size_t>(c) * n];
                    if (!(r > 0 ? v <= r : v > r)) block = false;
                }
                counts[k] += block;
                all = all && block;
                start = std::max(start, end);
            }
            joint += all;
        }
        result[i] = chi_from_counts(joint, counts.data(), K, n);
    }
    return result;
}


// A chunk loop's counts for one reference (its values by column), against
// plain counting over the m candidates.
::testing::AssertionResult plain_chunk_counts_match(const double *const *columns, int m,
                                                    const WideLayout &layout,
                                                    const double *reference,
                                                    const int *counts,
                                                    bool joint_only = false) {
    std::vector<int> expected(layout.n_blocks + 1);
    for (int j = 0; j < m; ++j) {
        bool all = true;
        for (int b = 0, c = 0; b < layout.n_blocks; ++b) {
            bool block = true;
            for (int s = 0; s < layout.size[b]; ++s, ++c) {
                const double ref = reference[c], v = columns[c][j];
                block = block && (ref > 0 ? v <= ref : v > ref);
            }
            expected[b] += block;
            all = all && block;
        }
        expected[layout.n_blocks] += all;
    }
    for (int f = joint_only ? layout.n_blocks : 0; f <= layout.n_blocks; ++f)
        if (expected[f] != counts[f])
            return ::testing::AssertionFailure()
                   << "count " << f << ": " << counts[f] << ", plainly " << expected[f];
    return ::testing::AssertionSuccess();
}

// The k-th of a few reference values of one sign class: positive, or not
// (zeros, negatives, -Inf and NaN, whose tests all flip the candidate).
double same_sign_reference(bool non_positive, int k) {
    const double positive[] = {1.0, inf, 0.5};
    const double others[] = {-1.0, -2.0, 0.0, -0.0, -inf, nan_value};
    return non_positive ? others[k % 6] : positive[k % 3];
}
}  // namespace

// The kernels ask CPUID themselves; the compiler's own query must agree.
// (The test program may carry libgcc's CPU-model table; the library does
// not.)
#if defined(BRENZEL_WIDE_PATHS)
TEST(KernelPaths, ProcessorQueryAgreesWithTheCompilers) {
    __builtin_cpu_init();
    EXPECT_EQ(path_runs_here(path_avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(path_runs_here(path_avx512), __builtin_cpu_supports("avx512f") != 0);
    EXPECT_TRUE(path_runs_here(path_baseline));
}
#endif

// A small call counts on the baseline without asking the processor; a
// larger one takes the widest path it has, and a forced path is kept.
TEST(KernelPaths, SmallCallsTakeTheBaselineAndLargeOnesTheWidestPath) {
    const CountingPath widest = path_runs_here(path_avx512) ? path_avx512
                                : path_runs_here(path_avx2) ? path_avx2
                                                            : path_baseline;
    EXPECT_EQ(chosen_path(path_best, 48.0 * 48.0), path_baseline);
    EXPECT_EQ(chosen_path(path_best, small_call_comparisons - 1), path_baseline);
    EXPECT_EQ(chosen_path(path_best, small_call_comparisons), widest);
    EXPECT_EQ(chosen_path(path_best, 1e12), widest);
    EXPECT_EQ(chosen_path(path_baseline, 1e12), path_baseline);
    EXPECT_EQ(chosen_path(path_avx2, 4.0), path_avx2);
}
TEST(KernelPaths, BivariateAroundVectorAndPairRemainders) {
    const std::vector<CountingPath> paths = runnable_paths();
    std::mt19937_64 rng(101);
    for (int n = 1; n <= 70; ++n)
        for (bool special : {false, true}) {
            const std::vector<double> x = make_data(n, special, rng);
            const std::vector<double> y = make_data(n, special, rng);
            const BivResult plain = run_plain_chi_biv(x, y);
            for (CountingPath path : paths) {
                const BivResult fast = biv_on_path(x, y, path);
                EXPECT_TRUE(same_doubles(plain.lambda, fast.lambda)) << "n " << n << ", path " << path;
                EXPECT_TRUE(same_doubles(plain.chi, fast.chi)) << "n " << n << ", path " << path;
                EXPECT_EQ(plain.index, fast.index) << "n " << n << ", path " << path;
            }
            const BivResult best = run_chi_biv(x, y);
            EXPECT_EQ(plain.index, best.index) << "n " << n;
            EXPECT_TRUE(same_doubles(plain.chi, best.chi)) << "n " << n;
        }
}

// Groups of 32 references pass over chunks of 2048 candidates, in blocks
// of 2, 4 or 8: a reference may sit in any chunk, at its edges too, and the
// last group and its last block are short.
TEST(KernelPaths, BivariateAcrossGroupsAndChunks) {
    const std::vector<CountingPath> paths = runnable_paths();
    std::mt19937_64 rng(107);
    for (int n : {31, 32, 33, 37, 2047, 2048, 2049, 2081, 4099}) {
        const std::vector<double> x = make_data(n, true, rng);
        const std::vector<double> y = make_data(n, true, rng);
        const BivResult plain = run_plain_chi_biv(x, y);
        for (CountingPath path : paths) {
            const BivResult fast = biv_on_path(x, y, path);
            EXPECT_TRUE(same_doubles(plain.lambda, fast.lambda)) << "n " << n << ", path " << path;
            EXPECT_TRUE(same_doubles(plain.chi, fast.chi)) << "n " << n << ", path " << path;
            EXPECT_EQ(plain.index, fast.index) << "n " << n << ", path " << path;
        }
    }
}

namespace {

// References against which the block loops are checked: every candidate
// at or below the first (so that the packed fields fill up as fast as they
// can), ties with the candidates, both zeros, both infinities and NaN.
const double block_x_refs[] = {inf, 0.0, nan_value, 1.0, -inf, -0.0, -1.0, inf};
const double block_y_refs[] = {inf, -0.0, 1.0, nan_value, inf, 0.0, -1.0, -1.0};
const int block_ref_count = 8;

// The counts of the references above over the candidates [0, m), one
// pair at a time, and those of a path's block loop, block by block.
std::vector<BivCounts> block_counts_plain(const double *x, const double *y, int m) {
    std::vector<BivCounts> counts(block_ref_count, BivCounts{0, 0, 0});
    for (int r = 0; r < block_ref_count; ++r)
        for (int j = 0; j < m; ++j) {
            const bool below_x = x[j] <= block_x_refs[r], below_y = y[j] <= block_y_refs[r];
            counts[r].x += below_x;
            counts[r].y += below_y;
            counts[r].xy += below_x && below_y;
        }
    return counts;
}

std::vector<BivCounts> block_counts_of(BivLoop loop, const double *x, const double *y,
                                       int begin, int end) {
    std::vector<BivCounts> counts(block_ref_count, BivCounts{0, 0, 0});
    for (int r = 0; r < block_ref_count; r += loop.refs)
        loop.count(x, y, begin, end, block_x_refs + r, block_y_refs + r, counts.data() + r);
    return counts;
}

void expect_same_counts(const std::vector<BivCounts> &expected,
                        const std::vector<BivCounts> &actual, const char *what,
                        CountingPath path) {
    for (int r = 0; r < block_ref_count; ++r) {
        EXPECT_EQ(expected[r].x, actual[r].x) << what << ", path " << path << ", reference " << r;
        EXPECT_EQ(expected[r].y, actual[r].y) << what << ", path " << path << ", reference " << r;
        EXPECT_EQ(expected[r].xy, actual[r].xy) << what << ", path " << path << ", reference " << r;
    }
}

}  // namespace

// The wide loops pack three counts into the bit fields of one lane and
// empty them every 2^20 candidates: a range of more than two such runs,
// nearly all of whose candidates count in every field for the first
// reference, must give exact counts; so must a range ending a few
// candidates after a run, and one short of it.
TEST(KernelPaths, BivariateBlockLoopsEmptyTheirPackedCountsInTime) {
    const int m = 2 * biv_packed_run + 8 * 3 + 5;
    std::vector<double> x(m), y(m);
    const double values[] = {-1.0, -2.0, 0.0, -0.0, -inf, 1.0, inf, nan_value};
    std::mt19937_64 rng(109);
    std::uniform_int_distribution<int> kind(0, 63), pick(0, 7);
    for (int j = 0; j < m; ++j) {
        x[j] = kind(rng) == 0 ? values[pick(rng)] : -1.0;
        y[j] = kind(rng) == 0 ? values[pick(rng)] : -2.0;
    }
    for (CountingPath path : runnable_paths()) {
        const BivLoop loop = biv_loop_for(path);
        ASSERT_EQ(block_ref_count % loop.refs, 0);
        for (int length : {m, biv_packed_run + 3, biv_packed_run - 1}) {
            expect_same_counts(block_counts_plain(x.data(), y.data(), length),
                               block_counts_of(loop, x.data(), y.data(), 0, length),
                               "packed runs", path);
        }
    }
}

// The block loops take their range as [begin, end) with end up to INT_MAX;
// no bound may overflow on the way (UndefinedBehaviorSanitizer checks this
// in the sanitizer build). A real array that large is out of reach, so the
// loops get pointers shifted back by `begin`, and read only the 19 real
// values. Their counts must equal those of the same values at [0, 19).
TEST(KernelPaths, PairLoopsCountUpToIntMax) {
    std::mt19937_64 rng(105);
    const int length = 19;
    const std::vector<double> x = make_data(length, true, rng);
    const std::vector<double> y = make_data(length, true, rng);
    const int begin = 2147483647 - length;
    const std::uintptr_t shift = sizeof(double) * static_cast<std::uintptr_t>(begin);
    const double *x_shifted = reinterpret_cast<const double *>(
        reinterpret_cast<std::uintptr_t>(x.data()) - shift);
    const double *y_shifted = reinterpret_cast<const double *>(
        reinterpret_cast<std::uintptr_t>(y.data()) - shift);
    for (CountingPath path : runnable_paths()) {
        const BivLoop loop = biv_loop_for(path);
        expect_same_counts(block_counts_plain(x.data(), y.data(), length),
                           block_counts_of(loop, x_shifted, y_shifted, begin, begin + length),
                           "at INT_MAX", path);

        // The direct method's candidate loops, on four one-column blocks.
        const int D[] = {1, 1, 1, 1};
        WideLayout layout;
        ASSERT_TRUE(wide_layout_of(D, 4, 4, &layout));
        const ChunkLoop chunk_loop = chunk_loop_for(path, &layout);
        if (!chunk_loop.count) continue;  // the baseline has no such loop
        const std::vector<double> X = make_data(4 * length, true, rng);
        const double *low[4], *high[4];
        std::vector<ColumnTest> tests(chunk_loop.refs * max_wide_columns);
        const double references[] = {0.25, -0.5, 0.0, -0.0, inf, nan_value, 1.0, -inf};
        for (int c = 0; c < 4; ++c) {
            low[c] = X.data() + c * length;
            high[c] = reinterpret_cast<const double *>(
                reinterpret_cast<std::uintptr_t>(low[c]) - shift);
            for (int r = 0; r < chunk_loop.refs; ++r)
                tests[r * max_wide_columns + c] = column_test_for(references[(r + c) % 8]);
        }
        std::vector<int> low_counts(chunk_loop.refs * (max_wide_columns + 1));
        std::vector<int> high_counts(low_counts.size());
        chunk_loop.count(low, tests.data(), &layout, 0, length, low_counts.data());
        chunk_loop.count(high, tests.data(), &layout, begin, begin + length, high_counts.data());
        EXPECT_EQ(low_counts, high_counts) << "path " << path;

        // The loops for references of one sign pattern, on two blocks of
        // two and on four of one.
        for (const std::vector<int> &same_D : {std::vector<int>{2, 2}, std::vector<int>{1, 1, 1, 1}}) {
            WideLayout same_layout;
            ASSERT_TRUE(wide_layout_of(same_D.data(), static_cast<int>(same_D.size()), 4,
                                       &same_layout));
            const ChunkLoop same_loop = chunk_loop_for(path, &same_layout);
            if (!same_loop.same_signs) continue;
            std::vector<ColumnTest> same_tests(same_loop.same_refs * max_wide_columns);
            for (int r = 0; r < same_loop.same_refs; ++r)
                for (int c = 0; c < 4; ++c)
                    same_tests[r * max_wide_columns + c] =
                        column_test_for(same_sign_reference(c % 2 == 1, r + c));
            std::vector<int> same_low(same_loop.same_refs * (max_wide_columns + 1));
            std::vector<int> same_high(same_low.size());
            same_loop.same_signs(low, same_tests.data(), &same_layout, 0, length,
                                 same_low.data());
            same_loop.same_signs(high, same_tests.data(), &same_layout, begin, begin + length,
                                 same_high.data());
            EXPECT_EQ(same_low, same_high)
                << "same signs, path " << path << ", blocks " << same_D.size();
        }
    }
}

// The register-blocked direct loops pack three counts into the bit fields
// of one lane and empty them every 2^20 candidates: over more than two such
// runs, with references that nearly every candidate passes (so that the
// fields fill as fast as they can), ties, both zeros, infinities and NaN,
// the direct method must match plain counting, in both block shapes that
// have such loops.
TEST(KernelPaths, DirectBlockLoopsEmptyTheirPackedCountsInTime) {
    const int m = 2 * (1 << 20) + 8 * 3 + 5;
    const double values[] = {-1.0, -2.0, 0.0, -0.0, -inf, 1.0, inf, nan_value};
    std::mt19937_64 rng(110);
    std::uniform_int_distribution<int> kind(0, 63), pick(0, 7);
    std::vector<double> X(static_cast<std::size_t>(m) * 4);
    for (double &v : X) v = kind(rng) == 0 ? values[pick(rng)] : -1.0;
    const double references[][4] = {
        {inf, inf, inf, inf}, {-1.0, inf, 0.0, -0.0}, {nan_value, 1.0, -inf, inf},
        {-2.0, -1.0, 1.0, -0.0}, {inf, 0.0, inf, -inf},
    };
    for (const std::vector<int> &D : {std::vector<int>{2, 2}, std::vector<int>{1, 1, 1, 1}}) {
        WideLayout layout;
        ASSERT_TRUE(wide_layout_of(D.data(), static_cast<int>(D.size()), 4, &layout));
        const double *columns[4];
        for (int c = 0; c < 4; ++c) columns[c] = X.data() + static_cast<std::size_t>(c) * m;
        for (CountingPath path : runnable_paths()) {
            const ChunkLoop chunk_loop = chunk_loop_for(path, &layout);
            if (!chunk_loop.count) continue;
            for (int first = 0; first < 5; first += chunk_loop.refs) {
                std::vector<ColumnTest> tests(chunk_loop.refs * max_wide_columns,
                                              column_test_for(nan_value));
                for (int r = 0; r < chunk_loop.refs && first + r < 5; ++r)
                    for (int c = 0; c < 4; ++c)
                        tests[r * max_wide_columns + c] = column_test_for(references[first + r][c]);
                std::vector<int> counts(chunk_loop.refs * (max_wide_columns + 1));
                chunk_loop.count(columns, tests.data(), &layout, 0, m, counts.data());
                for (int r = 0; r < chunk_loop.refs && first + r < 5; ++r)
                    EXPECT_TRUE(plain_chunk_counts_match(columns, m, layout, references[first + r],
                                                         counts.data() + r * (max_wide_columns + 1)))
                        << "path " << path << ", blocks " << layout.n_blocks << ", reference "
                        << first + r;
            }
            // The loop for references of one sign pattern, on patterns with
            // every mix of positive and non-positive columns (for one-column
            // blocks it counts the joint passes alone).
            if (!chunk_loop.same_signs) continue;
            for (unsigned pattern : {0u, 5u, 10u, 12u, 15u}) {
                std::vector<ColumnTest> tests(chunk_loop.same_refs * max_wide_columns);
                std::vector<std::array<double, 4>> refs(chunk_loop.same_refs);
                for (int r = 0; r < chunk_loop.same_refs; ++r)
                    for (int c = 0; c < 4; ++c) {
                        refs[r][c] = same_sign_reference((pattern >> c) & 1, r + c);
                        tests[r * max_wide_columns + c] = column_test_for(refs[r][c]);
                        ASSERT_EQ(tests[r * max_wide_columns + c].flip, tests[c].flip);
                    }
                std::vector<int> counts(chunk_loop.same_refs * (max_wide_columns + 1));
                chunk_loop.same_signs(columns, tests.data(), &layout, 0, m, counts.data());
                for (int r = 0; r < chunk_loop.same_refs; ++r)
                    EXPECT_TRUE(plain_chunk_counts_match(columns, m, layout, refs[r].data(),
                                                         counts.data() + r * (max_wide_columns + 1),
                                                         chunk_loop.joint_only))
                        << "same signs, path " << path << ", pattern " << pattern
                        << ", reference " << r;
            }
        }
    }
}

TEST(KernelPaths, HarleySealCountMatchesWordByWord) {
    // Lengths cover no full group, one and several groups of 32 words, each
    // with and without an odd last word.
    std::mt19937_64 rng(102);
    for (std::size_t words : {0, 1, 2, 3, 31, 32, 33, 34, 63, 64, 65, 95, 96, 97, 1024}) {
        std::vector<Word> a(words), b(words);
        for (std::size_t w = 0; w < words; ++w) {
            a[w] = rng();
            b[w] = w % 7 == 0 ? ~Word(0) : rng();
        }
        int expected = 0;
        for (std::size_t w = 0; w < words; ++w) {
            for (Word bits = a[w] & b[w]; bits; bits &= bits - 1) ++expected;
        }
        EXPECT_EQ(expected, count_bits_of_and(a.data(), b.data(), words)) << words;
        std::vector<Word> ones(words, ~Word(0));
        EXPECT_EQ(static_cast<int>(64 * words), count_bits_of_and(ones.data(), ones.data(), words))
            << words;
    }
}

// Block layouts that exercise every combination of a block with the joint
// rows: one block of one or more columns, the first block handing its rows
// over, middle blocks, the last block only counting, blocks without columns
// anywhere (sizes 0 and negative), a block cut at column d, and blocks with
// odd and even numbers of columns, alone or next to one-column blocks.
TEST(KernelPaths, DirectAndBitsetMatchPlainCountingForEveryBlockLayout) {
    struct Layout {
        int d;
        std::vector<int> D;
    };
    const std::vector<Layout> layouts = {
        {1, {1}},          {3, {3}},          {2, {1, 1}},    {4, {2, 2}},
        {4, {1, 2, 1}},    {3, {0, 2, 0, 1}}, {2, {2, 0}},    {2, {0, 0}},
        {0, {}},           {3, {2, 5}},       {3, {-1, 3}},   {5, {1, 1, 1, 1, 1}},
        {2, {1, 5}},       {3, {1, 1, 1}},    {3, {1, 0, 1, 1}}, {7, {3, 1, 1, 2}},
        // The block shapes with loops of their own on the wide paths, the
        // most columns those paths take (16), and one more (17, baseline).
        {4, {1, 1, 1, 1}}, {8, {1, 1, 1, 1, 1, 1, 1, 1}}, {6, {2, 2, 2}}, {6, {3, 3}},
        {16, {4, 4, 4, 4}}, {17, {1, 16}},
    };
    const std::vector<CountingPath> paths = runnable_paths();
    std::mt19937_64 rng(103);
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 130, 257}) {
        for (const Layout &layout : layouts) {
            for (bool special : {false, true}) {
                const std::vector<double> X =
                    make_data(static_cast<std::size_t>(n) * layout.d, special, rng);
                const std::vector<double> plain = plain_mult(X, n, layout.d, layout.D);
                EXPECT_TRUE(same_doubles(
                    plain, run_mult(chi_mult_direct, X, n, layout.d, layout.D)))
                    << "direct, n " << n << ", d " << layout.d;
                for (CountingPath path : paths)
                    EXPECT_TRUE(same_doubles(
                        plain, direct_on_path(X, n, layout.d, layout.D, path)))
                        << "direct, path " << path << ", n " << n << ", d " << layout.d;
                EXPECT_TRUE(same_doubles(plain,
                                         run_mult(chi_mult, X, n, layout.d, layout.D)))
                    << "bitset, n " << n << ", d " << layout.d;
            }
        }
    }
}

// Rows of 31 to 34 words and of 64 or 65 words: the bit counts of the
// bitset method cross the Harley-Seal group boundaries on real data.
TEST(KernelPaths, BitsetMatchesDirectAcrossCountGroups) {
    std::mt19937_64 rng(104);
    for (int n : {1984, 2048, 2049, 2113, 4096, 4097}) {
        const std::vector<double> X = make_data(static_cast<std::size_t>(n) * 3, true, rng);
        const std::vector<int> D = {1, 2};
        EXPECT_TRUE(same_doubles(run_mult(chi_mult_direct, X, n, 3, D),
                                 run_mult(chi_mult, X, n, 3, D)))
            << "n " << n;
    }
}

// The wide direct paths count a group of references over chunks of
// candidates: sizes around the group (32 references; 512 for two blocks of
// two, which are ordered by sign pattern) and the chunk (2048 candidates for
// eight columns, 4096 for four), against the baseline path. Two blocks of
// two also on data of nearly one sign, where one pattern fills most calls.
TEST(KernelPaths, WideDirectAcrossGroupsAndChunks) {
    std::mt19937_64 rng(106);
    const std::vector<CountingPath> paths = runnable_paths();
    struct Case {
        int n;
        std::vector<int> D;
    };
    const std::vector<Case> cases = {
        {2047, std::vector<int>(8, 1)}, {2049, std::vector<int>(8, 1)},
        {4095, {2, 2}},                 {4097, {2, 2}},
        // Two blocks of two columns group 512 references by sign pattern.
        {511, {2, 2}},                  {512, {2, 2}},
        {513, {2, 2}},                  {1029, {2, 2}},
        {4130, {1, 3}},
    };
    for (const Case &c : cases) {
        int d = 0;
        for (int size : c.D) d += size;
        const std::vector<double> X = make_data(static_cast<std::size_t>(c.n) * d, true, rng);
        const std::vector<double> baseline = direct_on_path(X, c.n, d, c.D, path_baseline);
        for (CountingPath path : paths)
            EXPECT_TRUE(same_doubles(baseline, direct_on_path(X, c.n, d, c.D, path)))
                << "path " << path << ", n " << c.n << ", d " << d;
    }
    for (int n : {515, 1030}) {
        std::vector<double> X = make_data(static_cast<std::size_t>(n) * 4, true, rng);
        for (double &v : X) v = std::fabs(v);
        const std::vector<int> D = {2, 2};
        const std::vector<double> baseline = direct_on_path(X, n, 4, D, path_baseline);
        for (CountingPath path : paths)
            EXPECT_TRUE(same_doubles(baseline, direct_on_path(X, n, 4, D, path)))
                << "one sign, path " << path << ", n " << n;
    }
}

// From n = 16,384 on, AVX-512 counts blocks of one column by their ranks
// in sorted columns and the pairs for the joint count alone. Two to four
// such blocks just below and at that size and past a vector, on data with
// ties, both zeros, infinities and NaN, a column of one value with NaN, and
// a column all NaN; against AVX2's pair loop, which counts every block (the
// baseline would take minutes under the sanitizers and qemu).
TEST(KernelPaths, RankedBlocksMatchCountedBlocks) {
    const std::vector<CountingPath> paths = runnable_paths();
    if (std::find(paths.begin(), paths.end(), path_avx512) == paths.end() ||
        std::find(paths.begin(), paths.end(), path_avx2) == paths.end())
        GTEST_SKIP() << "needs AVX2 and AVX-512";
    std::mt19937_64 rng(111);
    struct Case {
        int n;
        int blocks;
        int odd_column;  // -1, or 0: one value and NaN, 1: all NaN
    };
    const std::vector<Case> cases = {
        {16383, 4, -1}, {16384, 4, -1}, {16393, 2, -1}, {16384, 3, 0}, {16391, 4, 1},
    };
    for (const Case &c : cases) {
        std::vector<double> X = make_data(static_cast<std::size_t>(c.n) * c.blocks, true, rng);
        if (c.odd_column >= 0)
            for (int j = 0; j < c.n; ++j)
                X[static_cast<std::size_t>(c.n) + j] =
                    c.odd_column == 1 || j % 5 == 0 ? nan_value : -0.0;
        const std::vector<int> D(c.blocks, 1);
        EXPECT_TRUE(same_doubles(direct_on_path(X, c.n, c.blocks, D, path_avx2),
                                 direct_on_path(X, c.n, c.blocks, D, path_avx512)))
            << "n " << c.n << ", blocks " << c.blocks << ", odd column " << c.odd_column;
    }
}

// The wide direct paths leave `work` as every path does: the row-major copy
// of the tested data, whatever they kept there meanwhile.
TEST(KernelPaths, DirectPathsLeaveTheRowMajorCopy) {
    std::mt19937_64 rng(112);
    const int n = 16390, d = 4;
    const std::vector<double> X = make_data(static_cast<std::size_t>(n) * d, true, rng);
    for (const std::vector<int> &D : {std::vector<int>{1, 1, 1, 1}, std::vector<int>{2, 2}}) {
        for (CountingPath path : runnable_paths()) {
            std::vector<double> result(n), work(static_cast<std::size_t>(n) * d);
            std::vector<int> block_counts(D.size());
            chi_mult_direct_on_path(X.data(), n, d, D.data(), static_cast<int>(D.size()),
                                    result.data(), work.data(), block_counts.data(), path);
            bool row_major = true;
            for (int i = 0; i < n && row_major; ++i)
                for (int c = 0; c < d; ++c)
                    row_major = row_major &&
                                std::memcmp(&work[static_cast<std::size_t>(i) * d + c],
                                            &X[i + static_cast<std::size_t>(c) * n],
                                            sizeof(double)) == 0;
            EXPECT_TRUE(row_major) << "path " << path << ", blocks " << D.size();
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// A library built with -ffast-math, loaded into the same process, turns on
// flush-to-zero and denormals-are-zero for the thread. The kernels must not
// notice: on every path, under that mode, they give the bits they give in
// the default mode, and those equal plain counting (done in the default
// mode). The data hold both zeros (the wide direct loops once read their
// zero-reference threshold, the smallest subnormal, as 0), subnormals
// (which the mode would read as zeros) and NaN; the direct method's rule
// for NaN is the plain count's, the bitset method is compared on data
// without NaN. In the last case row 0 is the smallest in each of 171
// one-column blocks: its product of proportions, 64^-171, is subnormal and
// would be flushed to zero.
TEST(KernelPaths, ResultsIgnoreTheCallersFlushToZeroMode) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double smallest_normal = std::numeric_limits<double>::min();
    const double largest_subnormal = smallest_normal - tiny;
    const std::vector<double> signed_zeros = {0.0, -0.0, 1.0, -1.0, 2.5, -3.0};
    const std::vector<double> subnormals = {0.0,  -0.0, tiny, -tiny, largest_subnormal,
                                            -smallest_normal, 1.0, -1.0};
    std::vector<double> with_nan = subnormals;
    with_nan.push_back(nan_value);
    struct Case {
        std::vector<double> values;
        int n;
        std::vector<int> D;
    };
    const std::vector<Case> cases = {
        {signed_zeros, 200, {2, 2}},      {signed_zeros, 67, {1, 1, 1, 1}},
        {subnormals, 131, {2, 2}},        {subnormals, 64, {1, 3, 1}},
        {with_nan, 129, {2, 2}},          {with_nan, 70, {1, 1, 1}},
        {{}, 64, std::vector<int>(171, 1)},
    };
    const std::vector<CountingPath> paths = runnable_paths();
    std::mt19937_64 rng(108);
    for (const Case &c : cases) {
        int d = 0;
        for (int size : c.D) d += size;
        std::vector<double> X(static_cast<std::size_t>(c.n) * d);
        std::uniform_int_distribution<std::size_t> pick(0, c.values.empty() ? 0 : c.values.size() - 1);
        for (std::size_t k = 0; k < X.size(); ++k)
            X[k] = c.values.empty() ? 1.0 + static_cast<double>(k % c.n) : c.values[pick(rng)];
        const bool has_nan = std::any_of(X.begin(), X.end(), [](double v) { return std::isnan(v); });
        const std::vector<double> plain = plain_mult(X, c.n, d, c.D);
        const std::vector<double> bitset = run_mult(chi_mult, X, c.n, d, c.D);
        std::vector<std::vector<double>> direct;
        for (CountingPath path : paths) direct.push_back(direct_on_path(X, c.n, d, c.D, path));
        const std::vector<double> x(X.begin(), X.begin() + c.n);
        const std::vector<double> y(X.end() - c.n, X.end());
        std::vector<BivResult> biv;
        for (CountingPath path : paths) biv.push_back(biv_on_path(x, y, path));

        const unsigned caller = _mm_getcsr();
        _mm_setcsr(caller | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
        const std::vector<double> bitset_flushing = run_mult(chi_mult, X, c.n, d, c.D);
        std::vector<std::vector<double>> direct_flushing;
        for (CountingPath path : paths)
            direct_flushing.push_back(direct_on_path(X, c.n, d, c.D, path));
        std::vector<BivResult> biv_flushing;
        for (CountingPath path : paths) biv_flushing.push_back(biv_on_path(x, y, path));
        const unsigned kept_mode = _mm_getcsr() & ~0x3Fu;
        _mm_setcsr(caller);

        EXPECT_EQ(kept_mode, (caller | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON) & ~0x3Fu)
            << "the caller's mode is restored";
        EXPECT_TRUE(same_doubles(bitset, bitset_flushing)) << "bitset, n " << c.n;
        if (!has_nan) {
            EXPECT_TRUE(same_doubles(plain, bitset)) << "bitset, n " << c.n;
        }
        for (std::size_t p = 0; p < paths.size(); ++p) {
            EXPECT_TRUE(same_doubles(plain, direct[p])) << "direct, path " << paths[p] << ", n " << c.n;
            EXPECT_TRUE(same_doubles(plain, direct_flushing[p]))
                << "direct under flush-to-zero, path " << paths[p] << ", n " << c.n;
            EXPECT_TRUE(same_doubles(biv[p].chi, biv_flushing[p].chi)) << "biv, path " << paths[p];
            EXPECT_TRUE(same_doubles(biv[p].lambda, biv_flushing[p].lambda)) << "biv, path " << paths[p];
            EXPECT_EQ(biv[p].index, biv_flushing[p].index) << "biv, path " << paths[p];
        }
    }
}
#endif
