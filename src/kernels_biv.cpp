// Bivariate chi-plot values (Fisher and Switzer 1985): for every
// observation, the proportions of the others at or below it in x, in y and
// in both, and from them lambda and chi.
//
// Fisher, N. I. and Switzer, P. (1985). Chi-plots for assessing dependence.
// Biometrika 72(2), 253-265.
#include "kernels_internal.h"

#include <cmath>

namespace brenzel {
namespace {

// Adds j's contribution to the counts of the reference (xi, yi).
inline void add_one_pair(double xj, double yj, double xi, double yi,
                         BivCounts *counts) {
    const int below_x = xj <= xi;
    const int below_y = yj <= yi;
    counts->x += below_x;
    counts->y += below_y;
    counts->xy += below_x & below_y;
}

// Counts, over the j in [begin, end), for two references at once: every
// x[j], y[j] loaded serves both. From n in the tens of thousands x and y
// no longer fit in the first-level cache, and loading them, not comparing,
// becomes the limit.
//
// No data-dependent branch: on random data "x[j] <= xi" is a coin flip, and
// a branch on it would be mispredicted half the time. Each comparison
// becomes a 0/1 (an all-ones lane in the vector version) that is summed.
#if defined(__GNUC__)
// One loop for every path, `width` candidates at a time: 2 in the
// baseline, 4 with AVX2, 8 with AVX-512 (see Lanes). Each comparison of two
// vectors yields a lane of all ones (-1) where it holds, ordered and quiet,
// so false with a NaN on either side as in add_one_pair; subtracting the
// mask counts. The candidates that do not fill a vector are counted one
// by one.
template <int width>
BRENZEL_ALWAYS_INLINE void add_counts_in_lanes(const double *x, const double *y,
                                               int begin, int end, double x_first,
                                               double y_first, double x_second,
                                               double y_second, BivCounts *first,
                                               BivCounts *second) {
    typedef typename Lanes<width>::Doubles Doubles;
    typedef typename Lanes<width>::Counts Counts;
    Doubles xf, yf, xs, ys;
    fill_lanes(&xf, x_first);
    fill_lanes(&yf, y_first);
    fill_lanes(&xs, x_second);
    fill_lanes(&ys, y_second);
    // Named locals, not an array, so that all six stay in registers.
    Counts first_x = {}, first_y = {}, first_xy = {};
    Counts second_x = {}, second_y = {}, second_xy = {};
    // Bounds are compared as differences: end - j cannot overflow where
    // j + width would, for end up to INT_MAX.
    int j = begin;
    for (; end - j >= width; j += width) {
        Doubles xj, yj;
        std::memcpy(&xj, x + j, sizeof xj);  // unaligned loads
        std::memcpy(&yj, y + j, sizeof yj);
        const Counts below_xf = (Counts)(xj <= xf);
        const Counts below_yf = (Counts)(yj <= yf);
        const Counts below_xs = (Counts)(xj <= xs);
        const Counts below_ys = (Counts)(yj <= ys);
        first_x -= below_xf;
        first_y -= below_yf;
        first_xy -= below_xf & below_yf;
        second_x -= below_xs;
        second_y -= below_ys;
        second_xy -= below_xs & below_ys;
    }
    first->x += sum_of_lanes(first_x);
    first->y += sum_of_lanes(first_y);
    first->xy += sum_of_lanes(first_xy);
    second->x += sum_of_lanes(second_x);
    second->y += sum_of_lanes(second_y);
    second->xy += sum_of_lanes(second_xy);
    for (; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}

void add_counts_for_two(const double *x, const double *y, int begin, int end,
                        double x_first, double y_first, double x_second,
                        double y_second, BivCounts *first, BivCounts *second) {
    add_counts_in_lanes<2>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
}
#else
void add_counts_for_two(const double *x, const double *y, int begin, int end,
                        double x_first, double y_first, double x_second,
                        double y_second, BivCounts *first, BivCounts *second) {
    for (int j = begin; j < end; ++j) {
        add_one_pair(x[j], y[j], x_first, y_first, first);
        add_one_pair(x[j], y[j], x_second, y_second, second);
    }
}
#endif

#if defined(BRENZEL_WIDE_PATHS)
BRENZEL_AVX2 void add_counts_for_two_avx2(const double *x, const double *y,
                                          int begin, int end, double x_first,
                                          double y_first, double x_second,
                                          double y_second, BivCounts *first,
                                          BivCounts *second) {
    add_counts_in_lanes<4>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
}

BRENZEL_AVX512 void add_counts_for_two_avx512(const double *x, const double *y,
                                              int begin, int end, double x_first,
                                              double y_first, double x_second,
                                              double y_second, BivCounts *first,
                                              BivCounts *second) {
    add_counts_in_lanes<8>(x, y, begin, end, x_first, y_first, x_second, y_second,
                           first, second);
}
#endif

// 4 * (1/(n-1) - 0.5)^2, doubling before squaring: the rounding of this
// exact sequence decides which borderline observations are kept.
inline double lambda_threshold(double n_minus_one) {
    double r = 1.0 / n_minus_one;
    r = r - 0.5;
    r = r + r;
    return r * r;
}

// Where kept observations go, and how many have been written so far.
struct BivOutput {
    double *lambda, *chi;
    int *index;
    int kept;
};

// Statistics of observation i from its counts; written to the next output
// entry if its lambda lies inside the threshold and its variance term is
// not zero.
inline void keep_if_inside(BivCounts counts, int i, double n_others,
                           double threshold, BivOutput *out) {
    const double px = static_cast<double>(counts.x) / n_others;
    const double py = static_cast<double>(counts.y) / n_others;
    const double a = px - 0.5;
    const double b = py - 0.5;
    // A zero or NaN product counts as "same side" (+4).
    const double sign = (a * b < 0.0) ? -4.0 : 4.0;
    const double a2 = a * a;
    const double b2 = b * b;
    const double larger_square = a2 > b2 ? a2 : b2;
    const double lam = larger_square * sign;
    if (std::fabs(lam) >= threshold) return;  // NaN passes

    // Grouped exactly as ((1 - px)(px py))(1 - py); regrouping moves bits.
    const double variance = ((1.0 - px) * (px * py)) * (1.0 - py);
    if (variance == 0.0) return;  // NaN passes

    const double joint = static_cast<double>(counts.xy) / n_others;
    out->lambda[out->kept] = lam;
    out->chi[out->kept] = (joint - px * py) / std::sqrt(variance);
    out->index[out->kept] = i + 1;
    ++out->kept;
}

// chi_biv's counts and statistics, counted on `path`.
// Reference pairs per group, and observations per chunk: 16 KB of x and y.
const int biv_group_pairs = 16;
const int biv_chunk = 1024;

void biv_statistics(const double *x, const double *y, int n, double *lambda,
                    double *chi, int *index, int *n_kept, CountingPath path) {
    if (n <= 0) {
        *n_kept = 0;
        return;
    }
    const PairCounter count_pairs = pair_counter_for(chosen_path(path));
    const double n_others = static_cast<double>(n - 1);
    const double threshold = lambda_threshold(n_others);
    BivOutput out = {lambda, chi, index, 0};
    // References two at a time: both count every j outside {i, i + 1} in
    // one pass, then each counts the other one. A group of such pairs
    // passes over the j a chunk at a time, so that x and y are read from
    // the first-level cache: past n of a few thousand they no longer fit
    // there, and the wide loops would wait on the next level.
    BivCounts counts[2 * biv_group_pairs];
    int i = 0;
    for (int pairs = 0; n - i >= 2; i += 2 * pairs) {
        pairs = (n - i) / 2 < biv_group_pairs ? (n - i) / 2 : biv_group_pairs;
        for (int r = 0; r < 2 * pairs; ++r) counts[r] = BivCounts{0, 0, 0};
        for (int begin = 0, length = 0; begin < n; begin += length) {
            length = n - begin < biv_chunk ? n - begin : biv_chunk;
            const int end = begin + length;
            for (int p = 0; p < pairs; ++p) {
                const int a = i + 2 * p;  // the pair's first reference
                const int low_end = end < a ? end : a;
                const int high_begin = begin > a + 2 ? begin : a + 2;
                if (begin < low_end)
                    count_pairs(x, y, begin, low_end, x[a], y[a], x[a + 1], y[a + 1],
                                &counts[2 * p], &counts[2 * p + 1]);
                if (high_begin < end)
                    count_pairs(x, y, high_begin, end, x[a], y[a], x[a + 1], y[a + 1],
                                &counts[2 * p], &counts[2 * p + 1]);
            }
        }
        for (int p = 0; p < pairs; ++p) {
            const int a = i + 2 * p;
            add_one_pair(x[a + 1], y[a + 1], x[a], y[a], &counts[2 * p]);
            add_one_pair(x[a], y[a], x[a + 1], y[a + 1], &counts[2 * p + 1]);
            keep_if_inside(counts[2 * p], a, n_others, threshold, &out);
            keep_if_inside(counts[2 * p + 1], a + 1, n_others, threshold, &out);
        }
    }
    if (i < n) {  // the last observation of an odd n, in both places
        BivCounts last = {0, 0, 0}, unused = {0, 0, 0};
        count_pairs(x, y, 0, i, x[i], y[i], x[i], y[i], &last, &unused);
        keep_if_inside(last, i, n_others, threshold, &out);
    }
    *n_kept = out.kept;
}

}  // namespace

// The pair loop of a path (one the processor runs).
PairCounter pair_counter_for(CountingPath path) {
#if defined(BRENZEL_WIDE_PATHS)
    if (path == path_avx512) return add_counts_for_two_avx512;
    if (path == path_avx2) return add_counts_for_two_avx2;
#else
    (void)path;
#endif
    return add_counts_for_two;
}

void chi_biv_on_path(const double *x, const double *y, int n, double *lambda,
                     double *chi, int *index, int *n_kept, CountingPath path) {
    const FloatMode caller = enter_ieee_mode();
    biv_statistics(x, y, n, lambda, chi, index, n_kept, path);
    leave_ieee_mode(caller);
}

}  // namespace brenzel

extern "C" void chi_biv(const double *x, const double *y, int n, double *lambda,
                        double *chi, int *index, int *n_kept) {
    brenzel::chi_biv_on_path(x, y, n, lambda, chi, index, n_kept, brenzel::path_best);
}
