// R binding: R objects in, R objects out. Checks and converts the
// arguments, takes result and scratch memory from R, calls a kernel and
// wraps its output. Nothing here computes a statistic, and nothing here
// holds a C++ object with a destructor, because Rf_error unwinds with a
// long jump that would skip it.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <cstddef>
#include <cstdint>

#include "kernels.h"

extern "C" {

attribute_visible SEXP C_chivals2(SEXP x, SEXP y);
attribute_visible SEXP C_chimult(SEXP X, SEXP D);
attribute_visible void R_init_brenzel(DllInfo *dll);

SEXP C_chivals2(SEXP x, SEXP y) {
    // Argument checks, before anything is allocated or protected.
    const int n_x = LENGTH(x);
    const int n = LENGTH(y);
    if (n_x != n) Rf_error("'x' and 'y' must have the same length");
    if (n <= 1) Rf_error("need at least two observations");

    // Conversion: NA becomes NaN, which the kernel never keeps.
    SEXP x_double = Rf_protect(Rf_coerceVector(x, REALSXP));
    SEXP y_double = Rf_protect(Rf_coerceVector(y, REALSXP));

    // Kernel, into scratch that R releases when the .Call ends.
    const std::size_t n_obs = static_cast<std::size_t>(n);
    double *lambda_scratch = reinterpret_cast<double *>(R_alloc(n_obs, 8));
    double *chi_scratch = reinterpret_cast<double *>(R_alloc(n_obs, 8));
    int *index_scratch = reinterpret_cast<int *>(R_alloc(n_obs, 4));
    int n_kept = 0;
    chi_biv(REAL(x_double), REAL(y_double), n, lambda_scratch, chi_scratch,
            index_scratch, &n_kept);

    // Result: the kept entries, as list(lambda =, chi =, index =).
    SEXP lambda = Rf_protect(Rf_allocVector(REALSXP, n_kept));
    SEXP chi = Rf_protect(Rf_allocVector(REALSXP, n_kept));
    SEXP index = Rf_protect(Rf_allocVector(INTSXP, n_kept));
    double *lambda_out = REAL(lambda);
    double *chi_out = REAL(chi);
    int *index_out = INTEGER(index);
    for (int k = 0; k < n_kept; ++k) {
        lambda_out[k] = lambda_scratch[k];
        chi_out[k] = chi_scratch[k];
        index_out[k] = index_scratch[k];
    }

    SEXP result = Rf_protect(Rf_allocVector(VECSXP, 3));
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
    SET_VECTOR_ELT(result, 0, lambda);
    SET_STRING_ELT(names, 0, Rf_mkChar("lambda"));
    SET_VECTOR_ELT(result, 1, chi);
    SET_STRING_ELT(names, 1, Rf_mkChar("chi"));
    SET_VECTOR_ELT(result, 2, index);
    SET_STRING_ELT(names, 2, Rf_mkChar("index"));
    Rf_setAttrib(result, R_NamesSymbol, names);

    Rf_unprotect(7);
    return result;
}

SEXP C_chimult(SEXP X, SEXP D) {
    // 'X' must be a two-dimensional matrix; its dimensions are read before
    // any conversion. The attribute needs no protection: nothing is
    // allocated before its last use.
    SEXP dim = Rf_getAttrib(X, R_DimSymbol);
    if (!Rf_isMatrix(X)) Rf_error("'X' must be a matrix");
    if (LENGTH(dim) != 2) Rf_error("'X' must be a matrix");
    const int n = INTEGER(dim)[0];
    const int d = INTEGER(dim)[1];

    // Conversion of both arguments comes before any test of 'D'. Either
    // result may be the caller's own object, so neither is ever written.
    SEXP X_double = Rf_protect(Rf_coerceVector(X, REALSXP));
    SEXP D_integer = Rf_protect(Rf_coerceVector(D, INTSXP));
    const int K = LENGTH(D_integer);
    const int *sizes = INTEGER(D_integer);

    // Block sizes: each at least 1 (NA_integer_ is the most negative int and
    // fails too), then an exact 64-bit sum that must equal the column count.
    std::int64_t size_sum = 0;
    for (int k = 0; k < K; ++k) {
        if (sizes[k] < 1) Rf_error("all block sizes in 'D' must be positive");
        size_sum += sizes[k];
    }
    if (size_sum != d)
        Rf_error("block sizes in 'D' must sum to the number of columns");

    // Result and the direct method's scratch, requested on every call since
    // the bitset method may hand over to it.
    SEXP result = Rf_protect(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    const std::size_t n_values =
        static_cast<std::size_t>(static_cast<std::int64_t>(n) *
                                 static_cast<std::int64_t>(d));
    double *work = reinterpret_cast<double *>(R_alloc(n_values, 8));
    int *block_counts =
        reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(K), 4));

    chi_mult(REAL(X_double), n, d, INTEGER(D_integer), K, REAL(result), work,
             block_counts);

    Rf_unprotect(3);
    return result;
}

static const R_CallMethodDef call_methods[] = {
    {"C_chivals2", reinterpret_cast<DL_FUNC>(&C_chivals2), 2},
    {"C_chimult", reinterpret_cast<DL_FUNC>(&C_chimult), 2},
    {nullptr, nullptr, 0}};

// Registers the two routines and closes every other way in: no lookup of
// unregistered symbols, and no calls by name string.
void R_init_brenzel(DllInfo *dll) {
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

}  // extern "C"
