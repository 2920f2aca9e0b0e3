// The kernels' fast paths against plain one-pair-at-a-time counting, at
// the sizes where their loops change shape: vector remainders, odd counts,
// candidate tiles, 64-bit words, the groups of the Harley-Seal count, and
// every way a block can combine with the joint rows.
#include "../../src/kernels.cpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support.h"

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

/* ---------------- bivariate ---------------- */

// Counts one pair at a time, then the same statistics as the kernel.
BivResult plain_biv(const std::vector<double> &x, const std::vector<double> &y) {
    const int n = static_cast<int>(x.size());
    const double n_others = n - 1;
    const double threshold = lambda_threshold(n_others);
    std::vector<double> lambda(n), chi(n);
    std::vector<int> index(n);
    BivOutput out = {lambda.data(), chi.data(), index.data(), 0};
    for (int i = 0; i < n; ++i) {
        BivCounts counts = {0, 0, 0};
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const bool bx = x[j] <= x[i], by = y[j] <= y[i];
            counts.x += bx;
            counts.y += by;
            counts.xy += bx && by;
        }
        keep_if_inside(counts, i, n_others, threshold, &out);
    }
    BivResult r;
    r.lambda.assign(lambda.begin(), lambda.begin() + out.kept);
    r.chi.assign(chi.begin(), chi.begin() + out.kept);
    r.index.assign(index.begin(), index.begin() + out.kept);
    return r;
}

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

TEST(KernelPaths, BivariateAroundVectorAndPairRemainders) {
    std::mt19937_64 rng(101);
    for (int n = 1; n <= 70; ++n)
        for (bool special : {false, true}) {
            const std::vector<double> x = make_data(n, special, rng);
            const std::vector<double> y = make_data(n, special, rng);
            const BivResult fast = run_chi_biv(x, y), plain = plain_biv(x, y);
            EXPECT_TRUE(same_doubles(plain.lambda, fast.lambda)) << "n " << n;
            EXPECT_TRUE(same_doubles(plain.chi, fast.chi)) << "n " << n;
            EXPECT_EQ(plain.index, fast.index) << "n " << n;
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
        EXPECT_EQ(static_cast<int>(64 * words), count_bits(ones.data(), words)) << words;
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
    };
    std::mt19937_64 rng(103);
    for (int n : {1, 2, 3, 63, 64, 65, 127, 128, 129, 130, 257}) {
        for (const Layout &layout : layouts) {
            for (bool special : {false, true}) {
                const std::vector<double> X =
                    make_data(static_cast<std::size_t>(n) * layout.d, special, rng);
                const std::vector<double> plain = plain_mult(X, n, layout.d, layout.D);
                EXPECT_TRUE(same_doubles(
                    plain, run_mult(chi_mult_direct, X, n, layout.d, layout.D)))
                    << "direct, n " << n << ", d " << layout.d;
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
