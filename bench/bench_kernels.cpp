// Times the shipped kernels against their plain transcriptions (and the
// bitset method against the direct method) in one process, alternating the
// two sides round by round (A, B, B, A, ...) so that both see the same
// machine load, and the rows round by round too, so that every row samples
// the whole run. Prints each pair as one row of a table: the ratio of the
// two sides' fastest rounds and the median of the per-round ratios.
// Every call is timed in the thread's CPU time, which other processes on a
// shared machine do not add to (they can still slow it through the caches
// and memory they share).
//
// A plain driver rather than a benchmark framework: what matters here is a
// ratio from paired, interleaved runs of two functions on the same input,
// plus a check that both sides return the same bits and a heap figure, none
// of which a per-function timing loop gives directly.
//
// The program links the kernel objects and reaches their internal entry
// points through kernels_internal.h, as the native tests do, so that the
// dispatched kernels can also be timed with their counting forced onto the
// baseline path, and the path that ran can be named.
//
// Usage: bench_kernels [--quick] [--only=KERNEL]
//   --quick: one round of each, for a smoke run; --only: rows of one kernel.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselines.h"
#include "kernels_internal.h"

using namespace brenzel;

/* ------------------------------------------------------------------------
 * Heap accounting: this program replaces malloc and friends with thin
 * wrappers around glibc's own, so it can report the peak number of bytes a
 * kernel holds at once (qsort's scratch included, as qsort calls malloc).
 * Sizes are usable sizes, as glibc reports them for each block.
 * ---------------------------------------------------------------------- */

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}

namespace {
std::size_t heap_now = 0, heap_peak = 0, heap_requests = 0;

void note_alloc(void *p) {
    if (!p) return;
    heap_now += malloc_usable_size(p);
    ++heap_requests;
    if (heap_now > heap_peak) heap_peak = heap_now;
}
void note_free(void *p) {
    if (p) heap_now -= malloc_usable_size(p);
}
}  // namespace

extern "C" {
void *malloc(std::size_t size) {
    void *p = __libc_malloc(size);
    note_alloc(p);
    return p;
}
void *calloc(std::size_t count, std::size_t size) {
    void *p = __libc_calloc(count, size);
    note_alloc(p);
    return p;
}
void *realloc(void *old, std::size_t size) {
    note_free(old);
    void *p = __libc_realloc(old, size);
    note_alloc(p ? p : (size ? old : nullptr));
    return p;
}
void free(void *p) {
    note_free(p);
    __libc_free(p);
}
}

namespace {

typedef void (*MultKernel)(const double *, int, int, const int *, int, double *,
                           double *, int *);

// The exported kernels with their counting forced onto the 16-byte
// baseline: what every machine ran before the wide paths.
void chi_biv_baseline(const double *x, const double *y, int n, double *lambda,
                      double *chi, int *index, int *n_kept) {
    chi_biv_on_path(x, y, n, lambda, chi, index, n_kept, path_baseline);
}

void chi_mult_direct_baseline(const double *X, int n, int d, const int *D, int K,
                              double *result, double *work, int *block_counts) {
    chi_mult_direct_on_path(X, n, d, D, K, result, work, block_counts, path_baseline);
}

const char *path_name(CountingPath path) {
    switch (path) {
        case path_avx512: return "AVX-512 (8 doubles)";
        case path_avx2: return "AVX2 (4 doubles)";
        default: return "baseline (2 doubles)";
    }
}

/* ------------------------------------------------------------------------
 * Inputs and runs
 * ---------------------------------------------------------------------- */

std::vector<double> standard_normal(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(count);
    for (double &value : v) value = normal(rng);
    return v;
}

struct MultInput {
    int n, d;
    std::vector<int> D;
    std::vector<double> X;
};

MultInput mult_input(int n, const std::vector<int> &D, unsigned seed) {
    MultInput in;
    in.n = n;
    in.D = D;
    in.d = 0;
    for (int size : D) in.d += size;
    in.X = standard_normal(static_cast<std::size_t>(n) * in.d, seed);
    return in;
}

// Output and scratch of one multivariate run, owned by the caller so that
// no allocation falls inside the timed region.
struct MultBuffers {
    std::vector<double> result, work;
    std::vector<int> block_counts;
};

MultBuffers mult_buffers(const MultInput &in) {
    MultBuffers b;
    b.result.assign(in.n, 0.0);
    b.work.assign(static_cast<std::size_t>(in.n) * in.d, 0.0);
    b.block_counts.assign(in.D.size(), 0);
    return b;
}

void run_mult(MultKernel kernel, const MultInput &in, MultBuffers *b) {
    kernel(in.X.data(), in.n, in.d, in.D.data(), static_cast<int>(in.D.size()),
           b->result.data(), b->work.data(), b->block_counts.data());
}

typedef void (*BivKernel)(const double *, const double *, int, double *, double *,
                          int *, int *);

struct BivBuffers {
    std::vector<double> lambda, chi;
    std::vector<int> index;
    int kept;
};

void run_biv(BivKernel kernel, const std::vector<double> &x,
             const std::vector<double> &y, BivBuffers *b) {
    const int n = static_cast<int>(x.size());
    b->lambda.assign(n, 0.0);
    b->chi.assign(n, 0.0);
    b->index.assign(n, 0);
    kernel(x.data(), y.data(), n, b->lambda.data(), b->chi.data(), b->index.data(),
           &b->kept);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

/* ------------------------------------------------------------------------
 * Timing
 * ---------------------------------------------------------------------- */

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU time of one call on this thread (page faults included: the kernel
// handles them on the thread's account).
template <typename Run>
double seconds_of(Run run) {
    const double start = thread_seconds();
    run();
    return thread_seconds() - start;
}

struct Row {
    std::string kernel, versus, size;
    double fast_ms, slow_ms, ratio, ratio_of_minima, target;
    bool same;
};

// One row of the table: its two sides as calls, and their times so far.
// The target applies to the median of the per-round ratios slow/fast; the
// ratio of the two fastest rounds is printed beside it.
struct PairCase {
    Row row;
    int rounds;
    std::function<void()> fast, slow;
    std::function<bool()> same;
    std::vector<double> fast_s, slow_s, ratios;
};

std::vector<PairCase> cases;

void add_case(const std::string &kernel, const std::string &versus,
              const std::string &size, double target, int rounds,
              std::function<void()> fast, std::function<void()> slow,
              std::function<bool()> same) {
    PairCase c;
    c.row.kernel = kernel;
    c.row.versus = versus;
    c.row.size = size;
    c.row.target = target;
    c.rounds = rounds;
    c.fast = fast;
    c.slow = slow;
    c.same = same;
    cases.push_back(c);
}

// One round of a case: both sides, the one first that went second last
// time.
void run_round(PairCase *c, int round) {
    double f, s;
    if (round % 2 == 0) {
        f = seconds_of(c->fast);
        s = seconds_of(c->slow);
    } else {
        s = seconds_of(c->slow);
        f = seconds_of(c->fast);
    }
    c->fast_s.push_back(f);
    c->slow_s.push_back(s);
    c->ratios.push_back(s / f);
}

Row finished_row(const PairCase &c) {
    Row row = c.row;
    row.fast_ms = 1e3 * median(c.fast_s);
    row.slow_ms = 1e3 * median(c.slow_s);
    row.ratio = median(c.ratios);
    row.ratio_of_minima = *std::min_element(c.slow_s.begin(), c.slow_s.end()) /
                          *std::min_element(c.fast_s.begin(), c.fast_s.end());
    row.same = c.same();
    return row;
}

void print_row(const Row &r);

// Runs the rounds of all cases in turn (round 1 of every case, then round
// 2, ...), so that the rounds of each row are spread over the whole run:
// the host's state drifts over seconds to minutes, and a row timed in one
// stretch would take its ratio from one state, a row spread out from the
// same mixture of states as every other row and every other run.
void run_cases() {
    int most = 0;
    for (const PairCase &c : cases) most = std::max(most, c.rounds);
    for (int round = 0; round < most; ++round)
        for (PairCase &c : cases)
            if (round < c.rounds) run_round(&c, round);
    for (const PairCase &c : cases) print_row(finished_row(c));
    cases.clear();
}

void print_row(const Row &r) {
    char target[32] = "-";
    if (r.target > 0) std::snprintf(target, sizeof target, ">= %.1fx", r.target);
    std::printf("| %-19s | %-22s | %-22s | %10.2f | %10.2f | %7.2fx | %7.2fx | %-8s | %-4s |\n",
                r.kernel.c_str(), r.versus.c_str(), r.size.c_str(), r.fast_ms,
                r.slow_ms, r.ratio, r.ratio_of_minima, target,
                !r.same ? "DIFF" : r.target <= 0 ? "-" : r.ratio < r.target ? "no" : "yes");
    std::fflush(stdout);
}

std::string blocks_text(const std::vector<int> &D) {
    std::string s = "(";
    for (std::size_t k = 0; k < D.size(); ++k) s += (k ? "," : "") + std::to_string(D[k]);
    return s + ")";
}

/* ------------------------------------------------------------------------
 * The cases
 * ---------------------------------------------------------------------- */

// The sides' inputs and outputs live as long as the case.
struct BivCase {
    std::vector<double> x, y;
    BivBuffers fast, slow;
};

void bench_biv(const std::string &versus, BivKernel slow_kernel, int n, double target,
               int rounds) {
    std::shared_ptr<BivCase> b = std::make_shared<BivCase>();
    b->x = standard_normal(n, 11);
    b->y = standard_normal(n, 12);
    add_case(
        "chi_biv", versus, "n=" + std::to_string(n), target, rounds,
        [b] { run_biv(chi_biv, b->x, b->y, &b->fast); },
        [b, slow_kernel] { run_biv(slow_kernel, b->x, b->y, &b->slow); },
        [b] {
            return b->fast.kept == b->slow.kept && same_bits(b->fast.lambda, b->slow.lambda) &&
                   same_bits(b->fast.chi, b->slow.chi) && b->fast.index == b->slow.index;
        });
}

struct MultCase {
    MultInput in;
    MultBuffers fast, slow;
};

void bench_mult(const std::string &kernel_name, MultKernel fast_kernel,
                const std::string &versus, MultKernel slow_kernel, int n,
                const std::vector<int> &D, double target, int rounds) {
    std::shared_ptr<MultCase> m = std::make_shared<MultCase>();
    m->in = mult_input(n, D, 21);
    m->fast = mult_buffers(m->in);
    m->slow = mult_buffers(m->in);
    add_case(
        kernel_name, versus, "n=" + std::to_string(n) + " D=" + blocks_text(D), target,
        rounds, [m, fast_kernel] { run_mult(fast_kernel, m->in, &m->fast); },
        [m, slow_kernel] { run_mult(slow_kernel, m->in, &m->slow); },
        [m] { return same_bits(m->fast.result, m->slow.result); });
}

// chi_mult against chi_mult_direct at n = 65,535 with the bitset method's
// working block (1 GiB) already in place: the heap is told to serve every
// request from its own arena and to keep what is freed (no mmap, no
// trimming), and one untimed call touches the pages, so that every timed
// call gets the same touched memory back. Same kernel, same requests in
// the same order: only the first touch of each page is gone. The heap's
// defaults are restored afterwards.
void bench_prefaulted_bitset(int rounds) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    const MultInput in = mult_input(65535, {2, 2}, 21);
    MultBuffers fast = mult_buffers(in), slow = mult_buffers(in);
    run_mult(chi_mult, in, &fast);
    add_case("chi_mult pre-faulted", "chi_mult_direct", "n=65535 D=(2,2)", 0, rounds,
             [&] { run_mult(chi_mult, in, &fast); },
             [&] { run_mult(chi_mult_direct, in, &slow); },
             [&] { return same_bits(fast.result, slow.result); });
    run_cases();
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
}

// Peak heap a kernel holds during one call, above what was held before it.
std::size_t peak_heap_of(MultKernel kernel, const MultInput &in, MultBuffers *b,
                         std::size_t *requests) {
    const std::size_t before = heap_now, requests_before = heap_requests;
    heap_peak = heap_now;
    run_mult(kernel, in, b);
    *requests = heap_requests - requests_before;
    return heap_peak - before;
}

// Pages a kernel touches for the first time in one call: the minor page
// faults of this thread during it. With the heap's defaults a block as
// large as the bitset method's working memory comes fresh from the system
// every call, so this counts the pages of it that the call uses.
long first_touches_of(MultKernel kernel, const MultInput &in, MultBuffers *b) {
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    run_mult(kernel, in, b);
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    std::string only;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--quick") == 0) quick = true;
        if (std::strncmp(argv[a], "--only=", 7) == 0) only = argv[a] + 7;
    }
    const bool biv = only.empty() || only == "chi_biv";
    const bool direct = only.empty() || only == "chi_mult_direct";
    const bool bitset = only.empty() || only == "chi_mult";
    const int rounds = quick ? 1 : 7, heavy = quick ? 1 : 5;
    const std::vector<int> two_by_two = {2, 2}, eight_singles(8, 1);

    std::printf("Counting path of the dispatched kernels: %s (this processor: AVX2 %s, "
                "AVX-512F %s)\n\n",
                path_name(chosen_path(path_best)), path_runs_here(path_avx2) ? "yes" : "no",
                path_runs_here(path_avx512) ? "yes" : "no");
    std::printf("Thread CPU time; ms are medians, ratio = median of per-round "
                "ratios (the target's measure), min ratio = ratio of the fastest rounds\n\n");
    std::printf("| %-19s | %-22s | %-22s | %10s | %10s | %8s | %8s | %-8s | %-4s |\n",
                "kernel", "against", "size", "ms", "against ms", "ratio", "min ratio",
                "target", "met");
    std::printf("|---------------------|------------------------|------------------------"
                "|------------|------------|----------|----------|----------|------|\n");

    if (biv) {
        bench_biv("forced baseline", chi_biv_baseline, 2000, 0, rounds);
        bench_biv("forced baseline", chi_biv_baseline, 20000, 2.2, rounds);
        bench_biv("forced baseline", chi_biv_baseline, 100000, 2.2, quick ? 1 : 3);
        bench_biv("plain transcription", plain_chi_biv, 2000, 0, rounds);
        // (Not at n = 100,000: the plain loop takes minutes a round there.)
        bench_biv("plain transcription", plain_chi_biv, 20000, 15, rounds);
    }
    for (int n : {2000, 10000}) {
        if (!direct) break;
        const int r = n > 5000 ? heavy : rounds;
        const double target = n == 10000 ? 3 : 0;
        bench_mult("chi_mult_direct", chi_mult_direct, "forced baseline",
                   chi_mult_direct_baseline, n, two_by_two, target, r);
        bench_mult("chi_mult_direct", chi_mult_direct, "forced baseline",
                   chi_mult_direct_baseline, n, eight_singles, target, r);
        bench_mult("chi_mult_direct", chi_mult_direct, "plain transcription",
                   plain_chi_mult_direct, n, two_by_two, 10, r);
        bench_mult("chi_mult_direct", chi_mult_direct, "plain transcription",
                   plain_chi_mult_direct, n, eight_singles, 10, r);
    }
    if (direct)  // the size from which every call takes the direct method
        bench_mult("chi_mult_direct", chi_mult_direct, "forced baseline",
                   chi_mult_direct_baseline, 65536, two_by_two, 2.5, quick ? 1 : 3);
    for (int n : {2000, 10000}) {
        if (!bitset) break;
        const int r = n > 5000 ? heavy : rounds;
        const bool target_size = n == 10000;
        bench_mult("chi_mult", chi_mult, "plain transcription", plain_chi_mult, n,
                   two_by_two, target_size ? 2 : 0, r);
        bench_mult("chi_mult", chi_mult, "plain transcription", plain_chi_mult, n,
                   eight_singles, target_size ? 3 : 0, r);
        bench_mult("chi_mult", chi_mult, "chi_mult_direct", chi_mult_direct, n,
                   two_by_two, 0, r);
        bench_mult("chi_mult", chi_mult, "chi_mult_direct", chi_mult_direct, n,
                   eight_singles, 0, r);
    }
    if (bitset) {
        bench_mult("chi_mult", chi_mult, "plain transcription", plain_chi_mult, 65535,
                   {2, 2}, 1.5, quick ? 1 : 3);
        // Both sides of the bitset method's memory cap: at n = 65,535 each
        // call gets its 1 GiB working block as fresh pages, at 65,536
        // chi_mult hands the call to the direct method (a ratio of 1 by
        // design).
        bench_mult("chi_mult", chi_mult, "chi_mult_direct", chi_mult_direct, 65535,
                   {2, 2}, 0, quick ? 1 : 3);
        bench_mult("chi_mult", chi_mult, "chi_mult_direct", chi_mult_direct, 65536,
                   {2, 2}, 0, quick ? 1 : 3);
    }
    run_cases();
    if (!bitset) return 0;
    // Alone, as it changes how the heap serves large blocks.
    bench_prefaulted_bitset(quick ? 1 : 3);

    // Heap: the bitset method at its largest size, and the direct method.
    const MultInput big = mult_input(65535, {2, 2}, 31);
    MultBuffers b = mult_buffers(big);
    std::size_t requests = 0;
    const std::size_t bitset_peak = peak_heap_of(chi_mult, big, &b, &requests);
    const std::size_t working = std::size_t(8) * ((65535 + 63) / 64) * (2 * 65535 + 1);
    std::printf("\nPeak heap of chi_mult at n=65535, d=4: %zu bytes in %zu requests "
                "(bitset working memory %zu bytes; excess %zu bytes = %.1f words per "
                "observation)\n",
                bitset_peak, requests, working, bitset_peak - working,
                static_cast<double>(bitset_peak - working) / 8.0 / 65535.0);
    const long touched = first_touches_of(chi_mult, big, &b);
    std::printf("Pages first touched by one call of chi_mult at n=65535, d=4: %ld "
                "(%.1f MiB of the %.1f MiB working memory)\n",
                touched, touched * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0,
                working / 1048576.0);
    const MultInput small = mult_input(2000, {2, 2}, 32);
    MultBuffers sb = mult_buffers(small);
    const std::size_t direct_peak = peak_heap_of(chi_mult_direct, small, &sb, &requests);
    std::printf("Peak heap of chi_mult_direct at n=2000, d=4: %zu bytes in %zu requests\n",
                direct_peak, requests);
    return 0;
}
