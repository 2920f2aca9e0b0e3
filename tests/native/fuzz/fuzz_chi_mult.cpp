// chi_mult (bitset method) against chi_mult_direct on any decoded input:
// the two must write the same bytes to every result entry, NaN and block
// sizes outside the contract included, and neither may touch anything but
// its own arrays. The bitset method also runs with its references in chunks
// of a decoded size, which chi_mult itself does only at large n, and the
// direct method is forced onto every counting path this processor runs,
// since the exported kernels count small inputs on the baseline. Every array has exactly its stated size, so AddressSanitizer
// reports the first access past it.
//
// Fields after n: d (1 byte, 0 .. 8, or negative: no columns), K (1 byte,
// 0 .. 6), K block sizes, then the n*d values in column-major order, then
// one byte for the chunk size (1 + byte % n).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "kernels.h"
#include "kernels_internal.h"

namespace {

typedef void (*MultKernel)(const double *, int, int, const int *, int,
                           double *, double *, int *);

// Distinct signalling-NaN patterns, so that an entry a kernel leaves
// unwritten differs between the two runs and from any computed value.
const std::uint64_t sentinel_direct = 0x7ff4000000d1ec7aULL;
const std::uint64_t sentinel_bitset = 0x7ff40000b17dead0ULL;

// chi_mult with its references `chunk_rows` at a time.
int chunk_rows_now = 0;
// chi_mult_direct on one path.
brenzel::CountingPath path_now = brenzel::path_baseline;
void chi_mult_direct_forced(const double *X, int n, int d, const int *D, int K,
                            double *result, double *work, int *block_counts) {
    brenzel::chi_mult_direct_on_path(X, n, d, D, K, result, work, block_counts, path_now);
}

void chi_mult_chunked(const double *X, int n, int d, const int *D, int K,
                      double *result, double *work, int *block_counts) {
    brenzel::chi_mult_in_chunks(X, n, d, D, K, result, work, block_counts,
                                chunk_rows_now);
}

std::vector<double> run_kernel(MultKernel kernel, const std::vector<double> &X,
                               int n, int d, const std::vector<int> &D,
                               std::uint64_t sentinel) {
    const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<double> result(rows);
    for (double &r : result) std::memcpy(&r, &sentinel, sizeof r);
    std::vector<double> work(rows * (d > 0 ? static_cast<std::size_t>(d) : 0));
    std::vector<int> block_counts(D.size());
    kernel(X.data(), n, d, D.data(), static_cast<int>(D.size()), result.data(),
           work.data(), block_counts.data());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    ByteReader in = {data, size, 0};
    const int n = next_n(&in);
    const int d = next_column_count(&in);
    const int K = next_byte(&in) % 7;
    std::vector<int> D(static_cast<std::size_t>(K));
    for (int &size_k : D) size_k = next_block_size(&in);
    const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t cols = d > 0 ? static_cast<std::size_t>(d) : 0;
    std::vector<double> X(rows * cols);
    for (double &x : X) x = next_value(&in);
    chunk_rows_now = n > 0 ? 1 + next_byte(&in) % n : 1;

    const std::vector<double> X_before = X;
    const std::vector<int> D_before = D;
    const std::vector<double> direct =
        run_kernel(chi_mult_direct, X, n, d, D, sentinel_direct);
    const std::vector<double> bitset =
        run_kernel(chi_mult, X, n, d, D, sentinel_bitset);
    const std::vector<double> chunked =
        run_kernel(chi_mult_chunked, X, n, d, D, sentinel_bitset);

    for (brenzel::CountingPath path :
         {brenzel::path_baseline, brenzel::path_avx2, brenzel::path_avx512}) {
        if (!brenzel::path_runs_here(path)) continue;
        path_now = path;
        const std::vector<double> forced =
            run_kernel(chi_mult_direct_forced, X, n, d, D, sentinel_bitset);
        if (!same_bytes(direct.data(), forced.data(), rows * sizeof(double))) std::abort();
    }

    // Inputs are read only.
    if (!same_bytes(X.data(), X_before.data(), X.size() * sizeof(double)) ||
        !same_bytes(D.data(), D_before.data(), D.size() * sizeof(int)))
        std::abort();
    // Same bytes everywhere; a sentinel surviving in both cannot compare
    // equal, since the two differ.
    if (!same_bytes(direct.data(), bitset.data(), rows * sizeof(double)) ||
        !same_bytes(direct.data(), chunked.data(), rows * sizeof(double)))
        std::abort();
    return 0;
}
