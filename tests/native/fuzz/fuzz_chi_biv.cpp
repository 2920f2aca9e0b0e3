// chi_biv against a plainly written transcription of its definition, byte
// for byte: the count of kept observations, their lambda, chi and numbers,
// and no write past the kept entries or outside the arrays.
//
// Fields after n: the n pairs (x[i], y[i]), one value each.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "kernels.h"

// The reference must round every operation on its own, as the kernel does.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

// One observation at a time, every operation in the defining order.
int reference_chi_biv(const double *x, const double *y, int n, double *lambda,
                      double *chi, int *index) {
    if (n <= 0) return 0;
    const double d = static_cast<double>(n - 1);
    double r = 1.0 / d;
    r = r - 0.5;
    r = r + r;
    const double threshold = r * r;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        int cx = 0, cy = 0, cxy = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const bool at_or_below_x = x[i] >= x[j];
            const bool at_or_below_y = y[i] >= y[j];
            if (at_or_below_x) ++cx;
            if (at_or_below_y) ++cy;
            if (at_or_below_x && at_or_below_y) ++cxy;
        }
        const double px = cx / d;
        const double py = cy / d;
        const double a = px - 0.5;
        const double b = py - 0.5;
        const double s = a * b < 0.0 ? -4.0 : 4.0;
        const double m = a * a > b * b ? a * a : b * b;
        const double lam = m * s;
        if (std::fabs(lam) >= threshold) continue;
        const double v = ((1.0 - px) * (px * py)) * (1.0 - py);
        if (v == 0.0) continue;
        lambda[kept] = lam;
        chi[kept] = (cxy / d - px * py) / std::sqrt(v);
        index[kept] = i + 1;
        ++kept;
    }
    return kept;
}

const std::uint64_t sentinel = 0x7ff400000bad0badULL;
const int index_sentinel = -12345;

bool entries_equal(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           same_bytes(a.data(), b.data(), a.size() * sizeof(double));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    ByteReader in = {data, size, 0};
    const int n = next_n(&in);
    const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<double> x(rows), y(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        x[i] = next_value(&in);
        y[i] = next_value(&in);
    }

    double unset;
    std::memcpy(&unset, &sentinel, sizeof unset);
    std::vector<double> lambda(rows, unset), chi(rows, unset);
    std::vector<int> index(rows, index_sentinel);
    int n_kept = index_sentinel;
    chi_biv(x.data(), y.data(), n, lambda.data(), chi.data(), index.data(),
            &n_kept);

    std::vector<double> ref_lambda(rows, unset), ref_chi(rows, unset);
    std::vector<int> ref_index(rows, index_sentinel);
    const int ref_kept = reference_chi_biv(x.data(), y.data(), n,
                                           ref_lambda.data(), ref_chi.data(),
                                           ref_index.data());

    // Entries past the kept ones keep their sentinels in both, so whole
    // arrays compare equal only if the kernel wrote exactly the kept ones.
    if (n_kept != ref_kept || !entries_equal(lambda, ref_lambda) ||
        !entries_equal(chi, ref_chi) || index != ref_index)
        std::abort();
    return 0;
}
