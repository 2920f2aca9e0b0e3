// Bivariate kernel: the worked values bit for bit, and agreement with a
// plainly written transcription of the statistic on random data.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support.h"

namespace {

// Runs chi_biv through run_chi_biv and compares its lambda, chi and kept indices with expected
// values, by bit pattern for the doubles. Small fixed inputs pin down the edge cases: no data, one
// to three observations, values on the keep limit, ties, NaN and a constant variable. Random
// vectors then go through both chi_biv and plain_chi_biv, whose outputs must agree.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Both ends are included and the direction follows the arguments: seq(9, 1) counts down from 9 to
// 1.
std::vector<double> seq(int from, int to) {
    std::vector<double> v;
    for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) v.push_back(k);
    return v;
}

void expect_same(const BivResult &expected, const BivResult &actual) {
    EXPECT_TRUE(same_doubles(expected.lambda, actual.lambda));
    EXPECT_TRUE(same_doubles(expected.chi, actual.chi));
    EXPECT_EQ(expected.index, actual.index);
}

}  // namespace

TEST(ChiBiv, NonPositiveNWritesOnlyACountOfZero) {
    for (int n : {0, -1, -1000}) {
        double lambda = 5.0, chi = 5.0;
        int index = 5, kept = 5;
        // Null inputs require that x and y are not read when n <= 0; the 5s reveal any stray
        // write.
        chi_biv(nullptr, nullptr, n, &lambda, &chi, &index, &kept);
        EXPECT_EQ(kept, 0);
        EXPECT_EQ(lambda, 5.0);
        EXPECT_EQ(chi, 5.0);
        EXPECT_EQ(index, 5);
    }
}

TEST(ChiBiv, SingleObservationIsKeptWithNaN) {
    const BivResult r = run_chi_biv({3.0}, {4.0});
    // Indices are 1-based. ASSERT stops the test here on a mismatch, so the element reads below
    // cannot run on empty vectors.
    ASSERT_EQ(r.index, std::vector<int>({1}));
    EXPECT_TRUE(std::isnan(r.lambda[0]));
    EXPECT_TRUE(std::isnan(r.chi[0]));
}

TEST(ChiBiv, TwoAndThreeObservationsKeepNothing) {
    EXPECT_TRUE(run_chi_biv({1, 2}, {2, 1}).index.empty());
    EXPECT_TRUE(run_chi_biv({1, 2, 3}, {1, 3, 2}).index.empty());
    EXPECT_TRUE(run_chi_biv({1, 1, 1}, {1, 2, 3}).index.empty());
}

TEST(ChiBiv, WorkedValues) {
    struct Case {
        std::vector<double> x, y;
        BivResult expected;
    };
    // In the nine-point cases observation 3 has 2 of the 8 others at or below it, so lambda is 4 *
    // (2/8 - 1/2)^2 = 0.25. Observation 2 would give 4 * (1/8 - 1/2)^2 = 0.5625, which equals the
    // limit, and is dropped.
    const std::vector<Case> cases = {
        {seq(1, 5), seq(1, 5), {{0.0}, {1.0}, {3}}},
        {seq(1, 9), seq(9, 1),
         {{-0.25, -0.0625, 0.0, -0.0625, -0.25}, {-1, -1, -1, -1, -1}, {3, 4, 5, 6, 7}}},
        {seq(1, 9), seq(1, 9),
         {{0.25, 0.0625, 0.0, 0.0625, 0.25}, {1, 1, 1, 1, 1}, {3, 4, 5, 6, 7}}},
        // Observation 2 sits exactly on the threshold and is dropped;
        // observation 3 is below it by rounding.
        {seq(1, 4), seq(1, 4), {{0.11111111111111106}, {0.9999999999999999}, {3}}},
        // Tied x values count each other.
        {{1, 1, 2, 3, 4, 5, 6, 7, 8}, seq(1, 9),
         {{0.25, 0.0625, 0.0, 0.0625, 0.25}, {1, 1, 1, 1, 1}, {3, 4, 5, 6, 7}}},
    };
    for (const Case &c : cases) expect_same(c.expected, run_chi_biv(c.x, c.y));
}

TEST(ChiBiv, NaNIsNeverCountedNorKept) {
    const std::vector<double> x = {1, 2, 3, 4, nan_value, 6, 7, 8, 9};
    const BivResult r = run_chi_biv(x, seq(1, 9));
    EXPECT_EQ(r.index, std::vector<int>({3, 4, 6, 7}));
    EXPECT_TRUE(same_doubles({0.25, 0.0625, 0.0625, 0.25}, r.lambda));
    // Observation 6 has 4 of 8 others at or below it in x, 5 of 8 in y and 4 of 8 in both: 0.5 -
    // 0.5 * 0.625 = 0.1875, over the root of 0.25 * 0.234375.
    EXPECT_EQ(bits_of(r.chi[2]), bits_of(0.1875 / std::sqrt(0.05859375)));
    expect_same(run_plain_chi_biv(x, seq(1, 9)), r);
}

TEST(ChiBiv, ConstantVariableKeepsNothing) {
    EXPECT_TRUE(run_chi_biv(std::vector<double>(20, 2.5), seq(1, 20)).index.empty());
}

// Random data with many ties, zeros of both signs, infinities and NaN,
// at sizes around the vector width and far beyond it.
TEST(ChiBiv, AgreesBitForBitWithPlainTranscription) {
    std::mt19937_64 rng(20261215);
    // The seven entries must match the range 0 to 6 of small, which indexes this array and also
    // supplies the tied integers.
    const double specials[] = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0};
    for (int n : {2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 100, 257, 1000}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<double> x(n), y(n);
            std::uniform_int_distribution<int> small(0, 6), pick(0, 9);
            std::normal_distribution<double> normal;
            for (int i = 0; i < n; ++i) {
                const int kind_x = pick(rng), kind_y = pick(rng);
                // Round 0 is purely normal; later rounds draw about 20% specials, 30% small
                // integers and 50% normal values.
                x[i] = round == 0 ? normal(rng)
                       : kind_x < 2 ? specials[small(rng)]
                       : kind_x < 5 ? static_cast<double>(small(rng))
                                    : normal(rng);
                y[i] = round == 0 ? normal(rng)
                       : kind_y < 2 ? specials[small(rng)]
                       : kind_y < 5 ? static_cast<double>(small(rng))
                                    : normal(rng);
            }
            expect_same(run_plain_chi_biv(x, y), run_chi_biv(x, y));
        }
    }
}
