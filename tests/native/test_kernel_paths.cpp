// The kernels' fast paths against plain one-pair-at-a-time counting, at
// the sizes where their loops change shape: vector remainders, odd counts,
// candidate tiles, 64-bit words, the groups of the Harley-Seal count, and
// every way a block can combine with the joint rows. Every instruction-set
// path that this processor runs is forced in turn and must agree bit for
// bit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// Groups of 16 reference pairs pass over chunks of 1024 observations: a
// pair may sit in any chunk, at its edges too, and the last group is short.
TEST(KernelPaths, BivariateAcrossGroupsAndChunks) {
    const std::vector<CountingPath> paths = runnable_paths();
    std::mt19937_64 rng(107);
    for (int n : {1023, 1024, 1025, 1057, 2049, 3001}) {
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

// The pair loops take their range as [begin, end) with end up to INT_MAX;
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
        const PairCounter count_pairs = pair_counter_for(path);
        BivCounts low_a = {0, 0, 0}, low_b = {0, 0, 0}, high_a = {0, 0, 0}, high_b = {0, 0, 0};
        count_pairs(x.data(), y.data(), 0, length, 0.5, 0.0, -1.0, 2.0, &low_a, &low_b);
        count_pairs(x_shifted, y_shifted, begin, begin + length, 0.5, 0.0, -1.0, 2.0,
                    &high_a, &high_b);
        EXPECT_EQ(low_a.x, high_a.x) << "path " << path;
        EXPECT_EQ(low_a.xy, high_a.xy) << "path " << path;
        EXPECT_EQ(low_b.y, high_b.y) << "path " << path;
        EXPECT_EQ(low_b.xy, high_b.xy) << "path " << path;

        // The direct method's candidate loops, on four one-column blocks.
        const int D[] = {1, 1, 1, 1};
        WideLayout layout;
        ASSERT_TRUE(wide_layout_of(D, 4, 4, &layout));
        const ChunkCounter count_chunk = chunk_counter_for(path, &layout);
        if (!count_chunk) continue;  // the baseline has no such loop
        const std::vector<double> X = make_data(4 * length, true, rng);
        const double *low[4], *high[4];
        ColumnTest tests[4];
        for (int c = 0; c < 4; ++c) {
            low[c] = X.data() + c * length;
            high[c] = reinterpret_cast<const double *>(
                reinterpret_cast<std::uintptr_t>(low[c]) - shift);
            tests[c] = column_test_for(c % 2 ? -0.5 : 0.25);
        }
        int low_counts[5] = {0}, high_counts[5] = {0};
        count_chunk(low, tests, &layout, 0, length, low_counts);
        count_chunk(high, tests, &layout, begin, begin + length, high_counts);
        for (int b = 0; b < 5; ++b) EXPECT_EQ(low_counts[b], high_counts[b]) << "path " << path;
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
// candidates: sizes around the group (32 references) and the chunk (2048
// candidates for eight columns, 4096 for four), against the baseline path.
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
