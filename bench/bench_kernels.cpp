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
#include "previous_kernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

// chi_biv forced onto AVX2, new and previous, where AVX-512 would be chosen.
void chi_biv_avx2(const double *x, const double *y, int n, double *lambda, double *chi,
                  int *index, int *n_kept) {
    chi_biv_on_path(x, y, n, lambda, chi, index, n_kept, path_avx2);
}

void previous_chi_biv_avx2(const double *x, const double *y, int n, double *lambda,
                           double *chi, int *index, int *n_kept) {
    previous_chi_biv(x, y, n, lambda, chi, index, n_kept, path_avx2);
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
    // Pairs each side counts per call (0: no cycles-per-pair column), and
    // whether the target is a ceiling rather than a floor.
    double fast_pairs, slow_pairs;
    bool at_most;
};

// The clock measured at the start (Hz), for cycles per pair.
double measured_clock = 0;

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
              std::function<bool()> same, double fast_pairs = 0,
              double slow_pairs = 0, bool at_most = false) {
    PairCase c;
    c.row.fast_pairs = fast_pairs;
    c.row.slow_pairs = slow_pairs;
    c.row.at_most = at_most;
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

// Cycles per pair of a side: its median time at the measured clock.
std::string cycles_text(double ms, double pairs) {
    char text[16] = "-";
    if (pairs > 0 && measured_clock > 0)
        std::snprintf(text, sizeof text, "%.3f", 1e-3 * ms * measured_clock / pairs);
    return text;
}

void print_row(const Row &r) {
    char target[32] = "-";
    if (r.target > 0) std::snprintf(target, sizeof target, "%s %.2fx", r.at_most ? "<=" : ">=", r.target);
    const bool met = r.at_most ? r.ratio <= r.target : r.ratio >= r.target;
    std::printf("| %-20s | %-24s | %-22s | %10.3f | %10.3f | %7s | %7s | %7.2fx | %7.2fx | %-8s | %-4s |\n",
                r.kernel.c_str(), r.versus.c_str(), r.size.c_str(), r.fast_ms, r.slow_ms,
                cycles_text(r.fast_ms, r.fast_pairs).c_str(),
                cycles_text(r.slow_ms, r.slow_pairs).c_str(), r.ratio, r.ratio_of_minima,
                target, !r.same ? "DIFF" : r.target <= 0 ? "-" : met ? "yes" : "no");
    std::fflush(stdout);
}

std::string blocks_text(const std::vector<int> &D) {
    std::string s = "(";
    for (std::size_t k = 0; k < D.size(); ++k) s += (k ? "," : "") + std::to_string(D[k]);
    return s + ")";
}

/* ------------------------------------------------------------------------
 * The processor: who made it, which model, and its clock as measured
 * ---------------------------------------------------------------------- */

#if defined(__GNUC__) && defined(__x86_64__)
// Vendor, family and model from CPUID, and the brand string.
void print_processor() {
    unsigned eax, ebx, ecx, edx;
    char vendor[13] = {0};
    __cpuid(0, eax, ebx, ecx, edx);
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    __cpuid(1, eax, ebx, ecx, edx);
    unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model += ((eax >> 16) & 0xF) << 4;
    char brand[49] = {0};
    __cpuid(0x80000000, eax, ebx, ecx, edx);
    if (eax >= 0x80000004)
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __cpuid(0x80000002 + leaf, eax, ebx, ecx, edx);
            std::memcpy(brand + 16 * leaf, &eax, 4);
            std::memcpy(brand + 16 * leaf + 4, &ebx, 4);
            std::memcpy(brand + 16 * leaf + 8, &ecx, 4);
            std::memcpy(brand + 16 * leaf + 12, &edx, 4);
        }
    std::printf("Processor: %s, family %u, model %u (\"%s\")\n", vendor, family, model, brand);
}

// Thread CPU seconds of `chains` x 64 dependent register-to-register adds.
// Each add waits for the one before, one cycle each, on every x86-64 core
// this package meets; unlike "add $1", which some cores fold at rename, an
// add of a register whose value they do not know must execute.
double add_chain_seconds(long chains) {
    std::uint64_t sum = 0, step = static_cast<std::uint64_t>(chains) | 1;
    const double start = thread_seconds();
    for (long c = 0; c < chains; ++c) {
        __asm__ volatile(
            ".rept 64\n\t"
            "add %1, %0\n\t"
            ".endr"
            : "+r"(sum)
            : "r"(step));
    }
    const double used = thread_seconds() - start;
    if (sum == 42) std::printf(" ");
    return used;
}

// The clock in Hz: the median of 7 runs of a dependent add chain.
double clock_from_add_chain() {
    const long chains = 4000000;  // 256 M adds, about 0.07 s at 3.5 GHz
    std::vector<double> hz;
    for (int run = 0; run < 7; ++run) hz.push_back(64.0 * chains / add_chain_seconds(chains));
    return median(hz);
}

// The floor: one reference against candidates in the first-level cache, 2
// compares and 1 masked add per 8 pairs (the compare of y under the mask
// of the compare of x), four chains of counts so that no add waits for
// another. No kernel that compares both coordinates of every pair can go
// faster on this core's compare ports.
BRENZEL_AVX512 std::int64_t floor_loop_avx512(const double *x, const double *y, int length,
                                              double xr, double yr, int passes) {
    const __m512d x_ref = _mm512_set1_pd(xr), y_ref = _mm512_set1_pd(yr);
    const __m512i one = _mm512_set1_epi64(1);
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
    for (int pass = 0; pass < passes; ++pass)
        for (int j = 0; j + 32 <= length; j += 32) {
#define BRENZEL_FLOOR_STEP(acc, k)                                                        \
    {                                                                                     \
        const __mmask8 below_x =                                                          \
            _mm512_cmp_pd_mask(_mm512_loadu_pd(x + j + k), x_ref, _CMP_LE_OQ);          \
        const __mmask8 below_both = _mm512_mask_cmp_pd_mask(                              \
            below_x, _mm512_loadu_pd(y + j + k), y_ref, _CMP_LE_OQ);                      \
        acc = _mm512_mask_add_epi64(acc, below_both, acc, one);                           \
    }
            BRENZEL_FLOOR_STEP(a0, 0)
            BRENZEL_FLOOR_STEP(a1, 8)
            BRENZEL_FLOOR_STEP(a2, 16)
            BRENZEL_FLOOR_STEP(a3, 24)
#undef BRENZEL_FLOOR_STEP
        }
    const __m512i sum = _mm512_add_epi64(_mm512_add_epi64(a0, a1), _mm512_add_epi64(a2, a3));
    std::int64_t lanes[8];
    _mm512_storeu_si512(lanes, sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}
#else
void print_processor() { std::printf("Processor: not x86-64\n"); }
double clock_from_add_chain() { return 0; }
#endif

/* ------------------------------------------------------------------------
 * The cases
 * ---------------------------------------------------------------------- */

// The sides' inputs and outputs live as long as the case.
struct BivCase {
    std::vector<double> x, y;
    BivBuffers fast, slow;
};

void bench_biv(BivKernel fast_kernel, const std::string &versus, BivKernel slow_kernel,
               int n, double target, int rounds, const std::string &kernel = "chi_biv") {
    std::shared_ptr<BivCase> b = std::make_shared<BivCase>();
    b->x = standard_normal(n, 11);
    b->y = standard_normal(n, 12);
    const double pairs = static_cast<double>(n) * n;
    add_case(
        kernel, versus, "n=" + std::to_string(n), target, rounds,
        [b, fast_kernel] { run_biv(fast_kernel, b->x, b->y, &b->fast); },
        [b, slow_kernel] { run_biv(slow_kernel, b->x, b->y, &b->slow); },
        [b] {
            return b->fast.kept == b->slow.kept && same_bits(b->fast.lambda, b->slow.lambda) &&
                   same_bits(b->fast.chi, b->slow.chi) && b->fast.index == b->slow.index;
        },
        pairs, pairs);
}

// A small call against a large one, per pair: `calls` calls of chi_biv at
// n = small (each counting on the baseline without asking the processor)
// against one call at n = large, the two sides of about the same number of
// pairs. The ratio printed is the small calls' cost per pair over the large
// call's.
void bench_small_calls(BivKernel kernel, const std::string &kernel_name, int small,
                       int large, double target, int rounds) {
    std::shared_ptr<BivCase> s = std::make_shared<BivCase>();
    std::shared_ptr<BivCase> l = std::make_shared<BivCase>();
    s->x = standard_normal(small, 13);
    s->y = standard_normal(small, 14);
    l->x = standard_normal(large, 15);
    l->y = standard_normal(large, 16);
    const double small_pairs = static_cast<double>(small) * small;
    const double large_pairs = static_cast<double>(large) * large;
    // As many calls as make the large call's pairs, to within one call.
    const int calls = static_cast<int>(large_pairs / small_pairs + 0.5);
    add_case(
        kernel_name, "per pair, n=" + std::to_string(large),
        "n=" + std::to_string(small) + " x" + std::to_string(calls), target, rounds,
        [l, kernel] { run_biv(kernel, l->x, l->y, &l->fast); },
        [s, kernel, calls] {
            for (int c = 0; c < calls; ++c) run_biv(kernel, s->x, s->y, &s->slow);
        },
        [] { return true; }, large_pairs, calls * small_pairs, true);
}

// Old against new for n = small: many calls on each side.
void bench_small_old_new(int small, int calls, int rounds) {
    std::shared_ptr<BivCase> s = std::make_shared<BivCase>();
    s->x = standard_normal(small, 17);
    s->y = standard_normal(small, 18);
    const double pairs = static_cast<double>(calls) * small * small;
    add_case(
        "chi_biv", "previous, " + std::to_string(calls) + " calls",
        "n=" + std::to_string(small), 0, rounds,
        [s, calls] { for (int c = 0; c < calls; ++c) run_biv(chi_biv, s->x, s->y, &s->fast); },
        [s, calls] {
            for (int c = 0; c < calls; ++c)
                run_biv(previous_chi_biv_dispatched, s->x, s->y, &s->slow);
        },
        [s] {
            return s->fast.kept == s->slow.kept && same_bits(s->fast.chi, s->slow.chi);
        },
        pairs, pairs);
}

// The floor row: the floor loop over 2,048 candidates (32 KB of x and y),
// passes x 2,048 x 2,048 pairs, against chi_biv at n = 20,000.
void bench_floor(int rounds) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (!path_runs_here(path_avx512)) {
        std::printf("(no floor row: the floor loop is written for AVX-512)\n");
        return;
    }
    std::shared_ptr<BivCase> b = std::make_shared<BivCase>();
    b->x = standard_normal(20000, 11);
    b->y = standard_normal(20000, 12);
    const int length = 2048, passes = 95000;  // 2e8 pairs, as chi_biv's 4e8 / 2
    std::shared_ptr<std::int64_t> sink = std::make_shared<std::int64_t>(0);
    add_case(
        "floor loop", "chi_biv", "2048 in L1 / n=20000", 0, rounds,
        [b, sink, length, passes] {
            *sink += floor_loop_avx512(b->x.data(), b->y.data(), length, 0.1, -0.2, passes);
        },
        [b] { run_biv(chi_biv, b->x, b->y, &b->fast); }, [] { return true; },
        static_cast<double>(length) * passes, 20000.0 * 20000.0);
#else
    (void)rounds;
#endif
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
        [m] { return same_bits(m->fast.result, m->slow.result); },
        static_cast<double>(n) * n, static_cast<double>(n) * n);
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
    const int rounds = quick ? 1 : 7, heavy = quick ? 1 : 3;
    const std::vector<int> two_by_two = {2, 2}, four_singles(4, 1), eight_singles(8, 1);

    print_processor();
    measured_clock = clock_from_add_chain();
    std::printf("Clock, by a dependent add chain: %.2f GHz\n", measured_clock / 1e9);
    std::printf("Counting path of the dispatched kernels at n >= 256: %s (this processor: "
                "AVX2 %s, AVX-512F %s)\n\n",
                path_name(chosen_path(path_best, 1e12)), path_runs_here(path_avx2) ? "yes" : "no",
                path_runs_here(path_avx512) ? "yes" : "no");
    std::printf("Thread CPU time; ms are medians, c/pair = cycles per pair at that clock "
                "(pairs: n^2 per call), ratio = median of per-round ratios (the target's "
                "measure), min ratio = ratio of the fastest rounds\n\n");
    std::printf("| %-20s | %-24s | %-22s | %10s | %10s | %7s | %7s | %8s | %8s | %-8s | %-4s |\n",
                "kernel", "against", "size", "ms", "against ms", "c/pair", "against", "ratio",
                "min ratio", "target", "met");
    std::printf("|----------------------|--------------------------|------------------------"
                "|------------|------------|---------|---------|----------|----------|----------|------|\n");

    if (biv) {
        for (int n : {2000, 20000, 100000})
            bench_biv(chi_biv, "previous kernel", previous_chi_biv_dispatched, n,
                      n >= 20000 ? 1.8 : 0, n > 50000 ? heavy : rounds);
        if (path_runs_here(path_avx2))
            bench_biv(chi_biv_avx2, "previous kernel, AVX2", previous_chi_biv_avx2, 20000, 0,
                      rounds, "chi_biv, AVX2");
        bench_biv(chi_biv, "forced baseline", chi_biv_baseline, 20000, 0, rounds);
        bench_biv(chi_biv, "plain transcription", plain_chi_biv, 2000, 0, rounds);
        bench_floor(rounds);
        bench_small_calls(chi_biv, "chi_biv", 48, 2000, 3.0, rounds);
        bench_small_old_new(48, 2000, rounds);
    }
    if (direct) {
        for (int n : {4000, 65536})
            for (const std::vector<int> &D : {two_by_two, four_singles})
                bench_mult("chi_mult_direct", chi_mult_direct, "previous kernel",
                           previous_chi_mult_direct_dispatched, n, D, 1.3,
                           n > 5000 ? heavy : rounds);
        bench_mult("chi_mult_direct", chi_mult_direct, "forced baseline",
                   chi_mult_direct_baseline, 4000, eight_singles, 0, rounds);
        bench_mult("chi_mult_direct", chi_mult_direct, "plain transcription",
                   plain_chi_mult_direct, 2000, two_by_two, 0, rounds);
    }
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
