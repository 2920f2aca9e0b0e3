// Plain transcriptions of the three kernels, as their definitions read:
// branches and early exits where the definition has them, one observation
// at a time, the compiler's popcount. They are the yardstick the benchmark
// measures the shipped kernels against, and are never part of the package.
#ifndef BRENZEL_BENCH_BASELINES_H
#define BRENZEL_BENCH_BASELINES_H

void plain_chi_biv(const double *x, const double *y, int n, double *lambda,
                   double *chi, int *index, int *n_kept);

void plain_chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                           double *result, double *work, int *block_counts);

void plain_chi_mult(const double *X, int n, int d, const int *D, int K,
                    double *result, double *work, int *block_counts);

#endif
