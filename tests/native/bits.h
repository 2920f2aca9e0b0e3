// Helpers shared by the native tests: bit-exact comparison of doubles.
#ifndef BRENZEL_TEST_BITS_H
#define BRENZEL_TEST_BITS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Compares doubles by representation, not by value: same_doubles passes each pair through bits_of,
// whose memcpy yields the 64-bit pattern without breaking aliasing rules, and returns a gtest
// result that explains a mismatch.
inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal as bit patterns: tells +0.0 from -0.0 and compares NaN with NaN.
inline ::testing::AssertionResult same_doubles(const std::vector<double> &expected,
                                               const std::vector<double> &actual) {
    // Must precede the loop, which indexes actual by expected's length and would read past a
    // shorter one.
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << expected.size() << " vs " << actual.size();
    // Stops at the first difference; the message carries the bits too, since NaNs with different
    // payloads can print alike.
    for (std::size_t k = 0; k < expected.size(); ++k)
        if (bits_of(expected[k]) != bits_of(actual[k]))
            return ::testing::AssertionFailure()
                   << "element " << k << ": expected " << expected[k] << " (0x"
                   << std::hex << bits_of(expected[k]) << "), got " << actual[k]
                   << " (0x" << bits_of(actual[k]) << std::dec << ")";
    // Two empty vectors also end here, as equal.
    return ::testing::AssertionSuccess();
}

#endif
