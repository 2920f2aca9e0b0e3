// Helpers shared by the native tests: bit-exact comparison of doubles and
// calls of the kernels on vectors.
#ifndef BRENZEL_TEST_SUPPORT_H
#define BRENZEL_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselines.h"
#include "kernels.h"

inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal as bit patterns: tells +0.0 from -0.0 and compares NaN with NaN.
inline ::testing::AssertionResult same_doubles(const std::vector<double> &expected,
                                               const std::vector<double> &actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << expected.size() << " vs " << actual.size();
    for (std::size_t k = 0; k < expected.size(); ++k)
        if (bits_of(expected[k]) != bits_of(actual[k]))
            return ::testing::AssertionFailure()
                   << "element " << k << ": expected " << expected[k] << " (0x"
                   << std::hex << bits_of(expected[k]) << "), got " << actual[k]
                   << " (0x" << bits_of(actual[k]) << std::dec << ")";
    return ::testing::AssertionSuccess();
}

struct BivResult {
    std::vector<double> lambda, chi;
    std::vector<int> index;
};

// chi_biv on two vectors, its outputs cut to the entries it kept. The
// outputs start as sentinels, so an entry it failed to write shows up.
inline BivResult run_chi_biv(const std::vector<double> &x, const std::vector<double> &y) {
    const int n = static_cast<int>(y.size());
    BivResult r;
    r.lambda.assign(n, -7.0);
    r.chi.assign(n, -7.0);
    r.index.assign(n, -7);
    int kept = -1;
    chi_biv(x.data(), y.data(), n, r.lambda.data(), r.chi.data(), r.index.data(), &kept);
    EXPECT_GE(kept, 0);
    EXPECT_LE(kept, n);
    r.lambda.resize(kept);
    r.chi.resize(kept);
    r.index.resize(kept);
    return r;
}

// The benchmark's plain transcription of chi_biv (the tests' oracle), its
// outputs cut to the entries it kept.
inline BivResult run_plain_chi_biv(const std::vector<double> &x,
                                   const std::vector<double> &y) {
    const int n = static_cast<int>(x.size());
    BivResult r;
    r.lambda.resize(n);
    r.chi.resize(n);
    r.index.resize(n);
    int kept = 0;
    plain_chi_biv(x.data(), y.data(), n, r.lambda.data(), r.chi.data(), r.index.data(),
                  &kept);
    r.lambda.resize(kept);
    r.chi.resize(kept);
    r.index.resize(kept);
    return r;
}

typedef void (*MultKernel)(const double *, int, int, const int *, int, double *,
                           double *, int *);

// One of the two multivariate kernels on an n x d matrix with block sizes D.
inline std::vector<double> run_mult(MultKernel kernel, const std::vector<double> &X,
                                    int n, int d, const std::vector<int> &D) {
    std::vector<double> result(n, -7.0);
    std::vector<double> work(static_cast<std::size_t>(n) * (d > 0 ? d : 0) + 1);
    std::vector<int> block_counts(D.size() + 1);
    kernel(X.data(), n, d, D.data(), static_cast<int>(D.size()), result.data(),
           work.data(), block_counts.data());
    return result;
}

#endif
