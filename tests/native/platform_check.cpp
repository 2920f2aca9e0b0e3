// The kernels as another compiler, processor or operating system builds
// them: every counting path this processor runs against plain counting,
// bit for bit, on ties, NaN, signed zeros, infinities and subnormals and on
// the worked values; in the default floating-point mode and in the mode a
// library built with -ffast-math leaves behind (flush-to-zero); with the
// stack pointer at each multiple of 16 bytes modulo 64, since 64-bit
// Windows aligns the stack only to 16 and a wide spill that assumes more
// crashes there.
//
// No test framework, so that it cross-builds with a compiler alone (g++ or
// clang for aarch64 under qemu, mingw-w64 under wine). It prints a digest
// of every result, with all NaN taken as one, so that builds for different
// targets can be compared with each other, and ends with the line
// "platform-check: N passed, N failed".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <alloca.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <pmmintrin.h>
#endif

#include "baselines.h"
#include "kernels_internal.h"

using namespace brenzel;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

/* ---------------- tally and digest ---------------- */

int passed = 0, failed = 0;

const char *path_name(int path) {
    return path == path_baseline ? "baseline"
           : path == path_avx2   ? "avx2"
           : path == path_avx512 ? "avx512"
                                 : "best";
}

void check(bool ok, const char *what, int n, int path) {
    if (ok) {
        ++passed;
        return;
    }
    if (++failed <= 20) std::printf("FAILED: %s, n %d, path %s\n", what, n, path_name(path));
}

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool same_doubles(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (bits_of(a[k]) != bits_of(b[k])) return false;
    return true;
}

// NaN's sign bit differs between processors (x86 makes negative NaN, arm64
// positive); every NaN enters the digest as one pattern.
std::uint64_t digest = 0xcbf29ce484222325u;

void add_to_digest(std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
        digest ^= (value >> (8 * byte)) & 0xFFu;
        digest *= 0x100000001b3u;
    }
}

void add_to_digest(const std::vector<double> &values) {
    for (double v : values) add_to_digest(std::isnan(v) ? 0x7ff8000000000000u : bits_of(v));
}

void add_to_digest(const std::vector<int> &values) {
    for (int v : values) add_to_digest(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)));
}

/* ---------------- the caller's floating-point mode ---------------- */

// What a library built with -ffast-math sets for the whole thread:
// flush-to-zero and denormals-are-zero in MXCSR on x86, FZ in FPCR on arm64.
#if defined(__GNUC__) && defined(__x86_64__)
typedef unsigned ModeRegister;
ModeRegister read_mode() { return _mm_getcsr(); }
void write_mode(ModeRegister mode) { _mm_setcsr(mode); }
const ModeRegister flushing_bits = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
const ModeRegister status_bits = 0x3Fu;  // sticky exception flags
const bool can_flush = true;
#elif defined(__GNUC__) && defined(__aarch64__)
typedef std::uint64_t ModeRegister;
ModeRegister read_mode() {
    std::uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
void write_mode(ModeRegister mode) { __asm__ volatile("msr fpcr, %0" : : "r"(mode) : "memory"); }
const ModeRegister flushing_bits = ModeRegister(1) << 24;  // FZ
const ModeRegister status_bits = 0;                         // in FPSR instead
const bool can_flush = true;
#else
typedef int ModeRegister;
ModeRegister read_mode() { return 0; }
void write_mode(ModeRegister) {}
const ModeRegister flushing_bits = 0;
const ModeRegister status_bits = 0;
const bool can_flush = false;
#endif

/* ---------------- stack offsets ---------------- */

// The stack pointer moves by `offset` bytes (a multiple of 16) before
// `run` is called; the residues seen modulo 64 are recorded, so that the
// run can show it met all four.
unsigned residues_seen = 0;

template <typename Run>
__attribute__((noinline)) void at_stack_offset(int offset, const Run &run) {
    volatile char *pad = static_cast<volatile char *>(alloca(offset + 16));
    pad[0] = 0;
    __asm__ volatile("" : : "r"(pad) : "memory");
    residues_seen |= 1u << ((reinterpret_cast<std::uintptr_t>(pad) % 64) / 16);
    run();
    __asm__ volatile("" : : "r"(pad) : "memory");
}

const int stack_offsets[] = {0, 16, 32, 48};

// AddressSanitizer puts red zones around alloca's memory and aligns it to
// 32 bytes, so under it the offsets are not under control.
#if defined(__SANITIZE_ADDRESS__)
const bool offsets_controlled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool offsets_controlled = false;
#else
const bool offsets_controlled = true;
#endif
#else
const bool offsets_controlled = true;
#endif

/* ---------------- data and plain counting ---------------- */

// The same values from every standard library: raw 64-bit draws of the
// standard's mt19937_64, never its distributions (whose algorithms differ
// between libstdc++ and libc++).
struct Draws {
    std::mt19937_64 rng;
    explicit Draws(std::uint64_t seed) : rng(seed) {}
    std::uint64_t below(std::uint64_t m) { return rng() % m; }
    double uniform() { return static_cast<double>(rng() >> 11) * 0x1p-53 * 4.0 - 2.0; }
};

// Random data; with `special` set, a mix of ties, signed zeros, infinities
// and NaN among the other values.
std::vector<double> make_data(std::size_t count, bool special, Draws &draws) {
    const double specials[] = {0.0, -0.0, inf, -inf, nan_value, 1.0, -1.0, 0.5};
    std::vector<double> v(count);
    for (double &value : v) {
        const std::uint64_t kind = draws.below(10);
        value = !special ? draws.uniform()
                : kind == 0 ? specials[draws.below(8)]
                : kind < 4  ? static_cast<double>(static_cast<int>(draws.below(5)) - 2)
                            : draws.uniform();
    }
    return v;
}

struct Biv {
    std::vector<double> lambda, chi;
    std::vector<int> index;
};

bool same(const Biv &a, const Biv &b) {
    return same_doubles(a.lambda, b.lambda) && same_doubles(a.chi, b.chi) && a.index == b.index;
}

bool same(const std::vector<double> &a, const std::vector<double> &b) { return same_doubles(a, b); }

Biv plain_biv(const std::vector<double> &x, const std::vector<double> &y) {
    const int n = static_cast<int>(x.size());
    Biv r;
    r.lambda.resize(n);
    r.chi.resize(n);
    r.index.resize(n);
    int kept = 0;
    plain_chi_biv(x.data(), y.data(), n, r.lambda.data(), r.chi.data(), r.index.data(), &kept);
    r.lambda.resize(kept);
    r.chi.resize(kept);
    r.index.resize(kept);
    return r;
}

Biv biv_on_path(const std::vector<double> &x, const std::vector<double> &y, CountingPath path) {
    const int n = static_cast<int>(x.size());
    Biv r;
    r.lambda.assign(n, -7.0);
    r.chi.assign(n, -7.0);
    r.index.assign(n, -7);
    int kept = -1;
    chi_biv_on_path(x.data(), y.data(), n, r.lambda.data(), r.chi.data(), r.index.data(),
                    &kept, path);
    if (kept < 0 || kept > n) kept = 0;
    r.lambda.resize(kept);
    r.chi.resize(kept);
    r.index.resize(kept);
    return r;
}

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

// A multivariate kernel on `path`, or the bitset method for path_best.
std::vector<double> mult_on_path(const std::vector<double> &X, int n, int d,
                                 const std::vector<int> &D, CountingPath path, bool bitset) {
    std::vector<double> result(n, -7.0);
    std::vector<double> work(static_cast<std::size_t>(n) * (d > 0 ? d : 0) + 1);
    std::vector<int> block_counts(D.size() + 1);
    const int K = static_cast<int>(D.size());
    if (bitset)
        chi_mult(X.data(), n, d, D.data(), K, result.data(), work.data(), block_counts.data());
    else
        chi_mult_direct_on_path(X.data(), n, d, D.data(), K, result.data(), work.data(),
                                block_counts.data(), path);
    return result;
}

std::vector<CountingPath> paths_here;

// Every path, both floating-point modes, every stack offset: `expect`
// (computed once, in the default mode) against `run(path)`. The results of
// the best path in the default mode go into the digest.
template <typename Result, typename Run>
void on_every_path(const char *what, int n, const Result &expected, const Run &run) {
    const ModeRegister caller = read_mode();
    for (int flushing = 0; flushing <= (can_flush ? 1 : 0); ++flushing) {
        const ModeRegister mode = flushing ? (caller | flushing_bits) : caller;
        for (int offset : stack_offsets)
            for (CountingPath path : paths_here) {
                Result got;
                write_mode(mode);
                at_stack_offset(offset, [&] { got = run(path); });
                const ModeRegister after = read_mode();
                write_mode(caller);
                check((after & ~status_bits) == (mode & ~status_bits),
                      "the caller's mode is given back", n, path);
                check(same(expected, got), what, n, path);
            }
    }
}

/* ---------------- the cases ---------------- */

void check_bivariate() {
    Draws draws(101);
    std::vector<int> sizes;
    for (int n = 1; n <= 70; ++n) sizes.push_back(n);
    for (int n : {1023, 1024, 1025, 2049, 3001}) sizes.push_back(n);
    for (int n : sizes)
        for (bool special : {false, true}) {
            const std::vector<double> x = make_data(n, special, draws);
            const std::vector<double> y = make_data(n, special, draws);
            const Biv plain = plain_biv(x, y);
            on_every_path("bivariate against plain counting", n, plain,
                          [&](CountingPath path) { return biv_on_path(x, y, path); });
            const Biv best = biv_on_path(x, y, path_best);
            add_to_digest(best.lambda);
            add_to_digest(best.chi);
            add_to_digest(best.index);
        }
}

void check_multivariate() {
    struct Layout {
        int d;
        std::vector<int> D;
    };
    const std::vector<Layout> layouts = {
        {1, {1}},          {3, {3}},          {2, {1, 1}},       {4, {2, 2}},
        {4, {1, 2, 1}},    {3, {0, 2, 0, 1}}, {2, {2, 0}},       {2, {0, 0}},
        {0, {}},           {3, {2, 5}},       {3, {-1, 3}},      {5, {1, 1, 1, 1, 1}},
        {3, {1, 1, 1, 0}}, {7, {3, 1, 1, 2}}, {4, {1, 1, 1, 1}}, {8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {6, {2, 2, 2}},    {6, {3, 3}},       {16, {4, 4, 4, 4}}, {17, {1, 16}},
    };
    Draws draws(103);
    for (int n : {1, 2, 3, 5, 8, 9, 31, 33, 64, 65, 129, 257})
        for (const Layout &layout : layouts)
            for (bool special : {false, true}) {
                const std::vector<double> X =
                    make_data(static_cast<std::size_t>(n) * layout.d, special, draws);
                const std::vector<double> plain = plain_mult(X, n, layout.d, layout.D);
                on_every_path("direct against plain counting", n, plain, [&](CountingPath path) {
                    return mult_on_path(X, n, layout.d, layout.D, path, false);
                });
                const std::vector<double> bitset =
                    mult_on_path(X, n, layout.d, layout.D, path_best, true);
                check(same_doubles(plain, bitset), "bitset against plain counting", n, path_best);
                add_to_digest(bitset);
            }
}

// Around the wide direct loops' groups of references and chunks of
// candidates, against the baseline path.
void check_wide_chunks() {
    struct Case {
        int n;
        std::vector<int> D;
    };
    const std::vector<Case> cases = {
        {2049, std::vector<int>(8, 1)}, {4097, {2, 2}}, {4130, {1, 3}}};
    Draws draws(106);
    for (const Case &c : cases) {
        int d = 0;
        for (int size : c.D) d += size;
        const std::vector<double> X = make_data(static_cast<std::size_t>(c.n) * d, true, draws);
        const std::vector<double> baseline = mult_on_path(X, c.n, d, c.D, path_baseline, false);
        for (CountingPath path : paths_here)
            check(same_doubles(baseline, mult_on_path(X, c.n, d, c.D, path, false)),
                  "wide chunks against the baseline", c.n, path);
        add_to_digest(baseline);
    }
}

// Zeros, subnormals (which flush-to-zero would read as zero) and NaN; in
// the last case row 0 is the smallest in 171 one-column blocks, so its
// product of proportions, 64^-171, is subnormal and would be flushed.
void check_subnormal_data() {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double smallest_normal = std::numeric_limits<double>::min();
    const std::vector<double> subnormals = {0.0,  -0.0, tiny, -tiny, smallest_normal - tiny,
                                            -smallest_normal, 1.0, -1.0};
    std::vector<double> with_nan = subnormals;
    with_nan.push_back(nan_value);
    struct Case {
        std::vector<double> values;
        int n;
        std::vector<int> D;
    };
    const std::vector<Case> cases = {
        {{0.0, -0.0, 1.0, -1.0, 2.5, -3.0}, 200, {2, 2}},
        {subnormals, 131, {2, 2}}, {subnormals, 64, {1, 3, 1}},
        {with_nan, 129, {2, 2}},   {with_nan, 70, {1, 1, 1}},
        {{}, 64, std::vector<int>(171, 1)},
    };
    Draws draws(108);
    for (const Case &c : cases) {
        int d = 0;
        for (int size : c.D) d += size;
        std::vector<double> X(static_cast<std::size_t>(c.n) * d);
        for (std::size_t k = 0; k < X.size(); ++k)
            X[k] = c.values.empty() ? 1.0 + static_cast<double>(k % c.n)
                                    : c.values[draws.below(c.values.size())];
        const std::vector<double> plain = plain_mult(X, c.n, d, c.D);
        on_every_path("subnormal data, direct", c.n, plain, [&](CountingPath path) {
            return mult_on_path(X, c.n, d, c.D, path, false);
        });
        const bool has_nan = std::any_of(X.begin(), X.end(), [](double v) { return std::isnan(v); });
        const std::vector<double> bitset = mult_on_path(X, c.n, d, c.D, path_best, true);
        if (!has_nan) {
            // The bitset method in the flushing mode too.
            on_every_path("subnormal data, bitset", c.n, plain, [&](CountingPath) {
                return mult_on_path(X, c.n, d, c.D, path_best, true);
            });
        }
        add_to_digest(plain);
        const std::vector<double> x(X.begin(), X.begin() + c.n), y(X.end() - c.n, X.end());
        const Biv plain_xy = plain_biv(x, y);
        on_every_path("subnormal data, bivariate", c.n, plain_xy,
                      [&](CountingPath path) { return biv_on_path(x, y, path); });
        add_to_digest(plain_xy.chi);
        (void)bitset;
    }
}

std::vector<double> seq(int from, int to) {
    std::vector<double> v;
    for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) v.push_back(k);
    return v;
}

void check_worked_values() {
    struct Case {
        std::vector<double> x, y;
        Biv expected;
    };
    const std::vector<Case> cases = {
        {seq(1, 5), seq(1, 5), {{0.0}, {1.0}, {3}}},
        {seq(1, 9), seq(9, 1),
         {{-0.25, -0.0625, 0.0, -0.0625, -0.25}, {-1, -1, -1, -1, -1}, {3, 4, 5, 6, 7}}},
        {seq(1, 4), seq(1, 4), {{0.11111111111111106}, {0.9999999999999999}, {3}}},
        {{1, 1, 2, 3, 4, 5, 6, 7, 8}, seq(1, 9),
         {{0.25, 0.0625, 0.0, 0.0625, 0.25}, {1, 1, 1, 1, 1}, {3, 4, 5, 6, 7}}},
    };
    for (const Case &c : cases)
        on_every_path("worked values, bivariate", static_cast<int>(c.x.size()), c.expected,
                      [&](CountingPath path) { return biv_on_path(c.x, c.y, path); });

    const std::vector<double> X = {1.0, -1.0, 2.0, 0.5, 0.3, 0.2,
                                   -0.4, 1.0, -2.0, 1.0, 0.5, 0.1};
    const std::vector<double> expected = {-1.154700538379251, -1.154700538379251,
                                          1.154700538379251, 0.0};
    on_every_path("worked example, direct", 4, expected,
                  [&](CountingPath path) { return mult_on_path(X, 4, 3, {1, 2}, path, false); });
    check(same_doubles(expected, mult_on_path(X, 4, 3, {1, 2}, path_best, true)),
          "worked example, bitset", 4, path_best);

    const int counts[] = {5, 4};
    check(bits_of(chi_from_counts(3, counts, 2, 10)) == bits_of(1.2909944487358056),
          "worked value of the statistic from counts", 10, path_best);
}

}  // namespace

int main() {
    for (CountingPath path : {path_baseline, path_avx2, path_avx512})
        if (path_runs_here(path)) paths_here.push_back(path);
    std::printf("platform-check: paths run here:");
    for (CountingPath path : paths_here) std::printf(" %s", path_name(path));
    std::printf("; caller's flush-to-zero mode %s\n", can_flush ? "checked" : "not settable here");

    check_worked_values();
    check_bivariate();
    check_multivariate();
    check_wide_chunks();
    check_subnormal_data();
    if (offsets_controlled)
        check(residues_seen == 0xFu, "the stack met all four offsets modulo 64", 0, path_best);
    else
        std::printf("platform-check: stack offsets not controlled under AddressSanitizer\n");

    std::printf("platform-check: digest %016llx\n", static_cast<unsigned long long>(digest));
    std::printf("platform-check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
