/*
 * brenzel numeric kernels: plain arrays and counts in, plain arrays out.
 *
 * Nothing here knows about R. The kernels validate nothing, report no
 * errors and keep no state between calls, so they are re-entrant and may be
 * called from other native code as well as from the package's binding.
 *
 * Data are IEEE doubles. A matrix with n rows and d columns is column-major:
 * element (row i, column c) sits at X[i + c*n].
 *
 * On x86-64, chi_biv and chi_mult_direct count with AVX2 or AVX-512 when the
 * processor has them, asked at every call that compares at least 65,536
 * pairs (smaller calls count on the baseline without asking, since the
 * query costs microseconds in a virtual machine), and not yet on Windows,
 * where they count on the baseline path (see kernels_internal.h); the
 * results are the same bits on every path, since only the counting
 * differs. They are also the same
 * bits whatever floating-point mode the calling thread is in (flush-to-zero,
 * denormals-are-zero, rounding, exception masks, as a library built with
 * -ffast-math may set them): each kernel computes in the IEEE default mode
 * (MXCSR on x86-64, FPCR on arm64) and gives the caller its mode back on
 * return.
 */
#ifndef BRENZEL_KERNELS_H
#define BRENZEL_KERNELS_H

#if defined(_WIN32)
#define BRENZEL_EXPORT __declspec(dllexport)
#else
#define BRENZEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Chi-plot values of the n pairs (x[i], y[i]).
 *
 * For each observation, counts the other observations at or below it in x,
 * in y and in both, and from those proportions computes lambda and chi. Only
 * observations with |lambda| below 4*(1/(n-1) - 0.5)^2 and a non-zero
 * variance term are kept; they are written compactly, in observation order,
 * to lambda[], chi[] and index[] (observation numbers counted from 1), and
 * their number to *n_kept, which is written last, on every path.
 *
 * The three output arrays need room for n entries. n <= 0 writes
 * *n_kept = 0 and nothing else. A NaN coordinate never counts as "at or
 * below", and an observation holding one is never kept (for n >= 2).
 */
BRENZEL_EXPORT void chi_biv(const double *x, const double *y, int n,
                            double *lambda, double *chi, int *index,
                            int *n_kept);

/*
 * Multivariate dependence statistic of every row of the n x d matrix X,
 * whose columns are cut into K consecutive blocks of D[0], ..., D[K-1]
 * columns. result[i] is the statistic of row i.
 *
 * Observation j passes column c for reference i when x(i,c) > 0 and
 * x(j,c) <= x(i,c), or when x(i,c) is not positive (zero, negative or NaN)
 * and x(j,c) > x(i,c). A comparison with NaN fails, so a NaN reference lets
 * nobody pass and a NaN candidate never passes.
 *
 * Both kernels take the same eight arguments and give bit-identical results.
 * result holds n doubles; work is scratch for n*d doubles and block_counts
 * scratch for K ints (only chi_mult_direct uses them; chi_mult passes them on
 * when it falls back to the direct method). n <= 0 leaves every array
 * untouched. All offsets are computed in 64 bits, so n*d may exceed 2^31-1.
 *
 * Block sizes outside the contract (sizes >= 1 summing to d): a size below 1
 * is an empty block that every observation passes, and the next block starts
 * at the same column; a block reaching past column d is cut at column d.
 * Columns after the last block are never read. A negative d counts as 0
 * columns. K <= 0 means no blocks, and every result is -Inf.
 */

/* Direct pairwise counting: O(n^2 d) time, no heap, constant stack. */
BRENZEL_EXPORT void chi_mult_direct(const double *X, int n, int d,
                                    const int *D, int K, double *result,
                                    double *work, int *block_counts);

/*
 * Word-parallel bitset counting: sorts every column once and narrows
 * per-observation bitsets, O(d n log n + (d + K) n^2 / 64) time. Needs
 * 8*ceil(n/64)*(2n+1) bytes of working memory plus O(n K) more; above
 * 2^30 bytes of working memory (n > 65535), or when any heap request fails,
 * it releases what it holds and hands the whole call to chi_mult_direct.
 */
BRENZEL_EXPORT void chi_mult(const double *X, int n, int d, const int *D,
                             int K, double *result, double *work,
                             int *block_counts);

#ifdef __cplusplus
}
#endif

#endif /* BRENZEL_KERNELS_H */
