// Multivariate kernels: the statistic from counts, the direct method's
// worked example, and the bitset method against the direct method.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kernels_internal.h"
#include "support.h"

using brenzel::chi_from_counts;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ChiFromCounts, WorkedValues) {
    struct Case {
        int joint;
        std::vector<int> counts;
        int n;
        double expected;
    };
    const std::vector<Case> cases = {
        {3, {5, 4}, 10, 1.2909944487358056},
        {0, {10, 0}, 10, 0.35136418446315315},
        {2, {5, 4, 6}, 10, 1.0327955589886446},
        {7, {}, 10, -inf},
        {1, {}, 1, -inf},
        {3, {3}, 7, 0.0},
        {0, {1, 0}, 2, std::sqrt(2.0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bits_of(c.expected),
                  bits_of(chi_from_counts(c.joint, c.counts.data(),
                                          static_cast<int>(c.counts.size()), c.n)))
            << "joint " << c.joint << ", n " << c.n;
}

TEST(ChiFromCounts, DegenerateCasesGiveNaN) {
    const int five[] = {5};
    const int ones[] = {1, 0, 1};
    EXPECT_TRUE(std::isnan(chi_from_counts(5, five, 1, 10)));   // V exactly 0
    EXPECT_TRUE(std::isnan(chi_from_counts(1, ones, 3, 1)));    // n = 1
    EXPECT_TRUE(std::isnan(chi_from_counts(0, ones, 3, 0)));    // n = 0
    EXPECT_TRUE(std::isnan(chi_from_counts(0, ones, 3, -4)));   // n < 0
}

TEST(ChiFromCounts, ClampThresholdsAreStrict) {
    // At n = 1e8 a count of 1 is exactly 1e-8 and n - 1 exactly 0.99999999:
    // neither is replaced, so the result equals the one computed by hand.
    const int n = 100000000;
    const int counts[] = {1, n - 1};
    const double N = n, p1 = 1.0 / N, p2 = static_cast<double>(n - 1) / N;
    const double p0 = 5.0 / N;
    double P = 1.0, S = 1.0;
    P = P * p1;
    S = S + (1.0 - p1) / p1;
    P = P * p2;
    S = S + (1.0 - p2) / p2;
    const double expected = ((p0 - P) * std::sqrt(N)) / std::sqrt((1.0 - S * P) * P);
    EXPECT_EQ(bits_of(expected), bits_of(chi_from_counts(5, counts, 2, n)));
}

TEST(ChiMult, WorkedExampleBothMethods) {
    const std::vector<double> X = {1.0, -1.0, 2.0, 0.5, 0.3, 0.2,
                                   -0.4, 1.0, -2.0, 1.0, 0.5, 0.1};
    const std::vector<double> expected = {-1.154700538379251, -1.154700538379251,
                                          1.154700538379251, 0.0};
    EXPECT_TRUE(same_doubles(expected, run_mult(chi_mult_direct, X, 4, 3, {1, 2})));
    EXPECT_TRUE(same_doubles(expected, run_mult(chi_mult, X, 4, 3, {1, 2})));
}

TEST(ChiMult, SpecialSizes) {
    for (MultKernel kernel : {chi_mult_direct, chi_mult}) {
        // n = 0: result untouched.
        double untouched = 42.0;
        kernel(nullptr, 0, 3, nullptr, 0, &untouched, nullptr, nullptr);
        EXPECT_EQ(untouched, 42.0);
        // n = 1: NaN for K >= 1.
        EXPECT_TRUE(std::isnan(run_mult(kernel, {1.0, -2.0}, 1, 2, {1, 1})[0]));
        // n = 2, K = 2: sqrt(2) whatever the data.
        EXPECT_TRUE(same_doubles({std::sqrt(2.0), std::sqrt(2.0)},
                                 run_mult(kernel, {1, 2, -3, 4}, 2, 2, {1, 1})));
        // K = 0: -Inf everywhere.
        EXPECT_TRUE(same_doubles({-inf, -inf, -inf}, run_mult(kernel, {}, 3, 0, {})));
    }
}

// The bitset method must give the direct method's results bit for bit,
// also on data holding ties, signed zeros, infinities and NaN.
namespace {

// A random block layout (1 to 4 blocks of 1 to 3 columns) and data for it:
// normal values in round 0; in later rounds a mix with ties, zeros of both
// signs, infinities and NaN.
struct MultCase {
    std::vector<int> D;
    int d = 0;
    std::vector<double> X;
};

MultCase random_case(std::mt19937_64 &rng, int n, int round) {
    const double specials[] = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0, 2.0};
    MultCase c;
    std::uniform_int_distribution<int> n_blocks(1, 4), block_size(1, 3);
    for (int k = n_blocks(rng); k > 0; --k) {
        c.D.push_back(block_size(rng));
        c.d += c.D.back();
    }
    c.X.resize(static_cast<std::size_t>(n) * c.d);
    std::uniform_int_distribution<int> kind(0, 9), special(0, 7), level(-2, 2);
    std::normal_distribution<double> normal;
    for (double &v : c.X) {
        const int k = kind(rng);
        v = round == 0 ? normal(rng)
            : k == 0   ? specials[special(rng)]
            : k < 4    ? static_cast<double>(level(rng))
                       : normal(rng);
    }
    return c;
}

std::vector<double> run_in_chunks(const MultCase &c, int n, int chunk_rows) {
    std::vector<double> result(n, -7.0);
    std::vector<double> work(static_cast<std::size_t>(n) * c.d + 1);
    std::vector<int> block_counts(c.D.size() + 1);
    brenzel::chi_mult_in_chunks(c.X.data(), n, c.d, c.D.data(),
                                static_cast<int>(c.D.size()), result.data(),
                                work.data(), block_counts.data(), chunk_rows);
    return result;
}

}  // namespace

TEST(ChiMult, BitsetEqualsDirectOnRandomData) {
    std::mt19937_64 rng(7);
    for (int n : {1, 2, 5, 63, 64, 65, 127, 128, 129, 300}) {
        for (int round = 0; round < 3; ++round) {
            const MultCase c = random_case(rng, n, round);
            EXPECT_TRUE(same_doubles(run_mult(chi_mult_direct, c.X, n, c.d, c.D),
                                     run_mult(chi_mult, c.X, n, c.d, c.D)))
                << "n " << n << ", round " << round;
        }
    }
}

// Large inputs take their references in chunks, each walking every column
// again: chunks of one reference, chunks that end inside a word or a tie
// group, and a short last chunk all give the direct method's bits.
TEST(ChiMult, ChunkedBitsetEqualsDirect) {
    std::mt19937_64 rng(11);
    for (int n : {2, 65, 130, 300}) {
        for (int round = 0; round < 3; ++round) {
            const MultCase c = random_case(rng, n, round);
            const std::vector<double> direct = run_mult(chi_mult_direct, c.X, n, c.d, c.D);
            for (int chunk_rows : {1, 7, 64, n - 1})
                EXPECT_TRUE(same_doubles(direct, run_in_chunks(c, n, chunk_rows)))
                    << "n " << n << ", round " << round << ", chunk " << chunk_rows;
        }
    }
}

// The size at which chi_mult itself starts to chunk (two chunks at
// n = 6,000) with ties, NaN and a block layout that uses every kind of
// joint step.
TEST(ChiMult, BitsetChunksOnItsOwnAboveItsCacheBudget) {
    std::mt19937_64 rng(12);
    const int n = 6000;
    MultCase c;
    c.D = {2, 1, 3};
    c.d = 6;
    c.X.resize(static_cast<std::size_t>(n) * c.d);
    std::normal_distribution<double> normal;
    for (double &v : c.X) v = std::round(4 * normal(rng)) / 4;
    c.X[17] = nan_value;
    EXPECT_TRUE(same_doubles(run_mult(chi_mult_direct, c.X, n, c.d, c.D),
                             run_mult(chi_mult, c.X, n, c.d, c.D)));
}

// A negative column count, possible only through the exported kernels,
// means no columns: every block is empty and passed by all. The direct
// method once used it as a row stride, an out-of-range pointer offset that
// UndefinedBehaviorSanitizer reports.
TEST(ChiMult, NegativeColumnCountMeansNoColumns) {
    const int all[] = {3, 3};
    const double expected = chi_from_counts(3, all, 2, 3);
    for (MultKernel kernel : {chi_mult_direct, chi_mult})
        for (int d : {-1, -2147483647 - 1})
            EXPECT_TRUE(same_doubles({expected, expected, expected},
                                     run_mult(kernel, {}, 3, d, {1, 2})))
                << "d " << d;
}

// Block sizes that the R routine never passes, reachable by other native
// code: a size below 1 is an empty block every observation passes, and a
// block reaching past column d is cut there. Both methods agree.
TEST(ChiMult, OutOfContractBlockSizes) {
    const std::vector<double> X = {1.0, -1.0, 2.0, 0.5, 0.3, 0.2,
                                   -0.4, 1.0, -2.0, 1.0, 0.5, 0.1};
    // The worked example's counts with an empty block (count n = 4) between.
    const int joint[] = {1, 1, 2, 1};
    const int first[] = {3, 3, 4, 2};
    std::vector<double> expected;
    for (int i = 0; i < 4; ++i) {
        const int counts[] = {first[i], 4, 2};
        expected.push_back(chi_from_counts(joint[i], counts, 3, 4));
    }
    for (MultKernel kernel : {chi_mult_direct, chi_mult}) {
        EXPECT_TRUE(same_doubles(expected, run_mult(kernel, X, 4, 3, {1, 0, 2})));
        EXPECT_TRUE(same_doubles(expected, run_mult(kernel, X, 4, 3, {1, -5, 2})));
        // Cut at column d: a huge last block is the same as its true size.
        EXPECT_TRUE(same_doubles(run_mult(kernel, X, 4, 3, {1, 2}),
                                 run_mult(kernel, X, 4, 3, {1, 2147483647})));
        EXPECT_TRUE(same_doubles(run_mult(kernel, X, 4, 3, {1, 2, 0}),
                                 run_mult(kernel, X, 4, 3, {1, 2, 7})));
    }
}
