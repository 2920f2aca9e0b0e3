// chi_biv against the plain transcription of its definition that the
// benchmark measures it against (bench/baselines.cpp), byte
// for byte: the count of kept observations, their lambda, chi and numbers,
// and no write past the kept entries or outside the arrays.
//
// Fields after n: the n pairs (x[i], y[i]), one value each.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselines.h"
#include "decode.h"
#include "kernels.h"

namespace {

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
    int ref_kept = index_sentinel;
    plain_chi_biv(x.data(), y.data(), n, ref_lambda.data(), ref_chi.data(),
                  ref_index.data(), &ref_kept);

    // Entries past the kept ones keep their sentinels in both, so whole
    // arrays compare equal only if the kernel wrote exactly the kept ones.
    if (n_kept != ref_kept || !entries_equal(lambda, ref_lambda) ||
        !entries_equal(chi, ref_chi) || index != ref_index)
        std::abort();
    return 0;
}
