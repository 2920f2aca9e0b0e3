// Turns a fuzzer's byte string into kernel arguments. Bytes are read from
// the front; past the end the reader makes up varied bytes from the
// position, so that short inputs still describe full-sized matrices whose
// values are not all alike.
//
// Input layout (make_seeds.py writes seeds in it):
//   2 bytes  n, -2 .. 300 (see next_n; n <= 0 included)
//   then the harness's own fields (sizes, values), each from the reader.
// A value is one selector byte, plus 8 raw bytes when the selector asks for
// them; the palette favours the values that decide the statistics: NaN,
// both zeros, both infinities and small integers that tie.
#ifndef BRENZEL_FUZZ_DECODE_H
#define BRENZEL_FUZZ_DECODE_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

struct ByteReader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
};

inline std::uint8_t next_byte(ByteReader *in) {
    const std::size_t p = in->pos++;
    if (p < in->size) return in->data[p];
    return static_cast<std::uint8_t>(p * 167u + 13u);
}

inline void next_bytes(ByteReader *in, void *out, std::size_t count) {
    std::uint8_t *bytes = static_cast<std::uint8_t *>(out);
    for (std::size_t k = 0; k < count; ++k) bytes[k] = next_byte(in);
}

// memcmp for byte counts that may be 0, where the pointers may be null (an
// empty vector's data()); memcmp itself must not be given null.
inline bool same_bytes(const void *a, const void *b, std::size_t count) {
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// Small n most of the time (-2 .. 67, across one word boundary), since the
// direct method's n^2 cost sets the pace; a second byte of 0xf0 or above
// opens the full range -2 .. 300 (three more word boundaries).
inline int next_n(ByteReader *in) {
    const unsigned lo = next_byte(in);
    const unsigned hi = next_byte(in);
    if (hi < 0xf0u) return static_cast<int>(lo % 70u) - 2;
    return static_cast<int>((lo | ((hi & 0x0fu) << 8)) % 303u) - 2;
}

inline double next_value(ByteReader *in) {
    const unsigned selector = next_byte(in);
    const unsigned arg = selector >> 4;
    switch (selector & 15u) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return -0.0;
    case 2: return 0.0;
    case 3: return std::numeric_limits<double>::infinity();
    case 4: return -std::numeric_limits<double>::infinity();
    case 12: return static_cast<double>(arg) / 4.0 - 2.0;
    case 13: {
        // Any bit pattern: NaN payloads, subnormals, huge magnitudes.
        double raw;
        next_bytes(in, &raw, sizeof raw);
        return raw;
    }
    case 14: return (arg & 1u ? -1.0 : 1.0) *
                    std::numeric_limits<double>::denorm_min() * (arg >> 1);
    case 15: return (arg & 1u ? -1.0 : 1.0) *
                    std::numeric_limits<double>::max();
    default: return static_cast<double>(arg) - 8.0;  // ties in -8 .. 7
    }
}

// Column count 0 .. 8; one selector in ten gives a negative count, which
// the kernels must read as no columns.
inline int next_column_count(ByteReader *in) {
    const unsigned selector = next_byte(in);
    if (selector % 10u != 9u) return static_cast<int>(selector % 10u);
    return selector & 0x80u ? INT_MIN : -1;
}

// A block size, in or far outside the contract: mostly 1 .. 4, but also 0,
// negative, INT_MIN, INT_MAX and any 32-bit pattern.
inline int next_block_size(ByteReader *in) {
    const unsigned selector = next_byte(in);
    const unsigned arg = selector >> 3;
    switch (selector & 7u) {
    case 4: return 0;
    case 5: return -static_cast<int>(arg) - 1;
    case 6: return arg & 1u ? INT_MAX : INT_MIN;
    case 7: {
        std::int32_t raw;
        next_bytes(in, &raw, sizeof raw);
        return raw;
    }
    default: return 1 + static_cast<int>(arg % 4u);
    }
}

#endif
