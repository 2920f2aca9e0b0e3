// Plain transcriptions of the kernels (see baselines.h), also the native
// tests' oracle for chi_biv. Written for
// clarity, not speed: the loops follow the definitions step by step.
#include "baselines.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// As in the kernels: these are compared with them bit for bit (in the
// benchmark and as the tests' oracle), so no a*b + c may be fused.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// Turns a count into a proportion kept off 0 and 1, because the caller divides by it and takes a
// root that vanishes at the ends. With N = 4, a count of 0 gives 0.25, 4 gives 0.75 and 2 stays
// 0.5.
double plain_proportion(int count, double N) {
    double p = count / N;
    if (p < 1e-8) p = 1 / N;
    if (p > 0.99999999) p = 1 - (1 / N);
    return p;
}

// Standardises the joint proportion against the product P of the block proportions. With n = 4,
// joint 2 and counts 2 and 2: p0 = 0.5, P = 0.25, S = 3, A = 0.5, V = 0.0625, so the result is 2.
double plain_chi_from_counts(int joint, const int *counts, int K, int n) {
    const double N = n;
    const double p0 = plain_proportion(joint, N);
    double P = 1.0, S = 1.0;
    for (int k = 0; k < K; ++k) {
        const double pk = plain_proportion(counts[k], N);
        P = P * pk;
        S = S + (1 - pk) / pk;
    }
    const double A = (p0 - P) * std::sqrt(N);
    const double V = (1 - S * P) * P;
    return A / std::sqrt(V);
}

// The side tested depends on the sign of the reference: 1.5 accepts 1.5 and -3, while 0 accepts
// 0.2 but not itself. So a reference that is not positive never counts itself.
bool plain_passes(double reference, double candidate) {
    if (reference > 0)
        return candidate <= reference;
    return candidate > reference;
}

struct PlainRecord {
    double value;
    int index;
};

int plain_compare(const void *pa, const void *pb) {
    const PlainRecord *a = static_cast<const PlainRecord *>(pa);
    const PlainRecord *b = static_cast<const PlainRecord *>(pb);
    if (a->value < b->value) return -1;
    if (a->value > b->value) return 1;
    // qsort promises no stable order, so equal values are ordered by index to make the sort
    // deterministic.
    if (a->index > b->index) return 1;
    if (a->index < b->index) return -1;
    return 0;
}

}  // namespace

void plain_chi_biv(const double *x, const double *y, int n, double *lambda,
                   double *chi, int *index, int *n_kept) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const double d = n - 1;
    // t becomes (2 * (1/d - 0.5)) squared; for n = 5, d = 4 and t = 0.25.
    double t = 1.0 / d;
    t = t - 0.5;
    t = t + t;
    t = t * t;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        int cx = 0, cy = 0, cxy = 0;
        for (int j = 0; j < n; ++j) {
            // The observation itself is left out, which is why the divisor is n - 1.
            if (j == i) continue;
            if (x[j] <= x[i]) cx++;
            if (y[j] <= y[i]) cy++;
            if (x[j] <= x[i] && y[j] <= y[i]) cxy++;
        }
        const double px = cx / d, py = cy / d;
        const double a = px - 0.5, b = py - 0.5;
        // The sign is negative when the point lies above the centre in one coordinate and below it
        // in the other; the factor 4 scales the largest square, 0.25, to 1.
        const double s = (a * b < 0.0) ? -4.0 : 4.0;
        const double m = (a * a > b * b) ? a * a : b * b;
        const double lam = m * s;
        // Drops points too near the edge. For n = 5, cx = 3 gives a = 0.25 and a magnitude of at
        // least 0.25, so only cx = cy = 2 survives.
        if (std::fabs(lam) >= t) continue;
        const double v = ((1.0 - px) * (px * py)) * (1.0 - py);
        if (v == 0.0) continue;
        // Kept points are packed at the front, so the outputs need room for n entries, and index
        // maps them back to observations, counting from 1.
        lambda[k] = lam;
        chi[k] = (cxy / d - px * py) / std::sqrt(v);
        index[k] = i + 1;
        k++;
    }
    *n_kept = k;
}

void plain_chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                           double *result, double *work, int *block_counts) {
    if (n <= 0) return;
    // X is stored by column; the copy in work is by row, so one observation's coordinates lie
    // together.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < d; ++c) work[i * d + c] = X[i + c * n];
    for (int i = 0; i < n; ++i) {
        if (K > 0) std::memset(block_counts, 0, sizeof(int) * K);
        int joint = 0;
        for (int j = 0; j < n; ++j) {
            bool all = true;
            int s = 0;
            // A failed block does not end this loop, since the later blocks still need their own
            // counts.
            for (int k = 0; k < K; ++k) {
                const int e = s + D[k];
                bool block = true;
                for (int c = s; c < e; ++c) {
                    if (!plain_passes(work[i * d + c], work[j * d + c])) {
                        block = false;
                        break;
                    }
                }
                if (block)
                    block_counts[k]++;
                else
                    all = false;
                s = e;
            }
            if (all) joint++;
        }
        // Here j == i was compared too, so the divisor is n, unlike in plain_chi_biv.
        result[i] = plain_chi_from_counts(joint, block_counts, K, n);
    }
}

// Gets the counts of the direct method from bitsets: bit j of row i says whether candidate j
// passes for reference i. work and block_counts are used only when the call falls back to the
// direct method.
void plain_chi_mult(const double *X, int n, int d, const int *D, int K,
                    double *result, double *work, int *block_counts) {
    if (n <= 0) return;
    typedef std::uint64_t Word;
    const std::uint64_t W = (static_cast<std::uint64_t>(n) + 63) / 64;
    // Two n-row bit matrices plus one prefix row. At n = 65535 this is just under the 1 GiB cap;
    // at 65536 it exceeds it.
    const std::uint64_t bytes = 8 * W * (2 * static_cast<std::uint64_t>(n) + 1);
    if (bytes > (std::uint64_t(1) << 30)) {
        plain_chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }
    Word *memory = static_cast<Word *>(std::malloc(bytes));
    PlainRecord *records =
        static_cast<PlainRecord *>(std::malloc(sizeof(PlainRecord) * n));
    int *table = static_cast<int *>(
        std::malloc(sizeof(int) * static_cast<std::size_t>(n) * K));
    if (!memory || !records || !table) {
        std::free(memory);
        std::free(records);
        std::free(table);
        plain_chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }
    Word *block = memory;
    Word *joint = memory + n * W;
    Word *prefix = memory + 2 * n * W;
    // Clears the bits past n in the last word, which popcount would otherwise count. For n = 70
    // the mask keeps 6 bits; a multiple of 64 needs the full word, as the shift formula would give
    // 0.
    const Word mask = n % 64 ? (Word(1) << (n % 64)) - 1 : ~Word(0);
    for (int i = 0; i < n; ++i) {
        for (std::uint64_t w = 0; w < W; ++w) joint[i * W + w] = ~Word(0);
        joint[i * W + W - 1] &= mask;
    }
    int b = 0;
    for (int k = 0; k < K; ++k) {
        for (int i = 0; i < n; ++i) {
            for (std::uint64_t w = 0; w < W; ++w) block[i * W + w] = ~Word(0);
            block[i * W + W - 1] &= mask;
        }
        const int a = b + D[k];
        for (int c = b; c < a; ++c) {
            for (int i = 0; i < n; ++i) {
                records[i].value = X[static_cast<std::size_t>(c) * n + i];
                records[i].index = i;
            }
            std::qsort(records, n, sizeof(PlainRecord), plain_compare);
            for (std::uint64_t w = 0; w < W; ++w) prefix[w] = 0;
            int h = 0;
            for (int p = 0; p < n; ++p) {
                const int j = records[p].index;
                prefix[j / 64] |= Word(1) << (j % 64);
                // Rows are updated only once a whole run of equal values is in prefix, since ties
                // must count as less than or equal. For values 1, 2, 2 both 2s see all three bits.
                if (p == n - 1 || !(records[p + 1].value == records[p].value)) {
                    for (int q = h; q <= p; ++q) {
                        const int u = records[q].index;
                        Word *row = block + u * W;
                        if (X[static_cast<std::size_t>(c) * n + u] > 0) {
                            for (std::uint64_t w = 0; w < W; ++w) row[w] &= prefix[w];
                        } else {
                            // The complement marks the strictly greater values. It also sets bits
                            // past n, but the row was masked beforehand and the AND keeps them
                            // clear.
                            for (std::uint64_t w = 0; w < W; ++w) row[w] &= ~prefix[w];
                        }
                    }
                    h = p + 1;
                }
            }
        }
        if (a > b) b = a;
        for (int i = 0; i < n; ++i) {
            int count = 0;
            for (std::uint64_t w = 0; w < W; ++w) {
                // After all coordinates of the block are ANDed in, the bits left are the
                // candidates passing the whole block.
                count += __builtin_popcountll(block[i * W + w]);
                joint[i * W + w] &= block[i * W + w];
            }
            table[static_cast<std::size_t>(k) * n + i] = count;
        }
    }
    int *gather = static_cast<int *>(std::malloc(sizeof(int) * K));
    if (!gather) {
        std::free(memory);
        std::free(records);
        std::free(table);
        plain_chi_mult_direct(X, n, d, D, K, result, work, block_counts);
        return;
    }
    for (int i = 0; i < n; ++i) {
        int count = 0;
        for (std::uint64_t w = 0; w < W; ++w)
            count += __builtin_popcountll(joint[i * W + w]);
        // table is laid out by block, so one observation's counts are collected into consecutive
        // entries.
        for (int k = 0; k < K; ++k) gather[k] = table[static_cast<std::size_t>(k) * n + i];
        result[i] = plain_chi_from_counts(count, gather, K, n);
    }
    std::free(gather);
    std::free(memory);
    std::free(records);
    std::free(table);
}
