// chi_biv against the plain transcription of its definition that the
// benchmark measures it against (bench/baselines.cpp), byte
// for byte: the count of kept observations, their lambda, chi and numbers,
// and no write past the kept entries or outside the arrays. The exported
// kernel counts small inputs on the baseline path, so every path this
// processor runs is also forced in turn.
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
#include "kernels_internal.h"

namespace {

const std::uint64_t sentinel = 0x7ff400000bad0badULL;
const int index_sentinel = -12345;

struct Output {
    std::vector<double> lambda, chi;
    std::vector<int> index;
    int kept;
};

// chi_biv on `path` (path_best: the exported kernel), outputs starting as
// sentinels.
Output run_on_path(const std::vector<double> &x, const std::vector<double> &y, int n,
                   brenzel::CountingPath path) {
    const std::size_t rows = x.size();
    double unset;
    std::memcpy(&unset, &sentinel, sizeof unset);
    Output out = {std::vector<double>(rows, unset), std::vector<double>(rows, unset),
                  std::vector<int>(rows, index_sentinel), index_sentinel};
    if (path == brenzel::path_best)
        chi_biv(x.data(), y.data(), n, out.lambda.data(), out.chi.data(), out.index.data(),
                &out.kept);
    else
        brenzel::chi_biv_on_path(x.data(), y.data(), n, out.lambda.data(), out.chi.data(),
                                 out.index.data(), &out.kept, path);
    return out;
}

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
    std::vector<double> ref_lambda(rows, unset), ref_chi(rows, unset);
    std::vector<int> ref_index(rows, index_sentinel);
    int ref_kept = index_sentinel;
    plain_chi_biv(x.data(), y.data(), n, ref_lambda.data(), ref_chi.data(),
                  ref_index.data(), &ref_kept);

    // Entries past the kept ones keep their sentinels in both, so whole
    // arrays compare equal only if the kernel wrote exactly the kept ones.
    for (brenzel::CountingPath path : {brenzel::path_best, brenzel::path_baseline,
                                       brenzel::path_avx2, brenzel::path_avx512}) {
        if (!brenzel::path_runs_here(path)) continue;
        const Output out = run_on_path(x, y, n, path);
        if (out.kept != ref_kept || !entries_equal(out.lambda, ref_lambda) ||
            !entries_equal(out.chi, ref_chi) || out.index != ref_index)
            std::abort();
    }
    return 0;
}
