// The counting loops of chi_biv and chi_mult_direct as they were before
// their register-blocked rewrite, on a given path (see previous_kernels.cpp).
#ifndef BRENZEL_BENCH_PREVIOUS_KERNELS_H
#define BRENZEL_BENCH_PREVIOUS_KERNELS_H

#include "kernels_internal.h"

void previous_chi_biv(const double *x, const double *y, int n, double *lambda,
                      double *chi, int *index, int *n_kept,
                      brenzel::CountingPath path);

void previous_chi_mult_direct(const double *X, int n, int d, const int *D, int K,
                              double *result, double *work, int *block_counts,
                              brenzel::CountingPath path);

// The same, on the path that version chose: the widest the processor runs,
// asked of CPUID at every call as it did.
void previous_chi_biv_dispatched(const double *x, const double *y, int n, double *lambda,
                                 double *chi, int *index, int *n_kept);

void previous_chi_mult_direct_dispatched(const double *X, int n, int d, const int *D,
                                         int K, double *result, double *work,
                                         int *block_counts);

#endif
