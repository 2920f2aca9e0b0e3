// The bitset method's heap use: every request it makes (its own and any the
// C library's qsort makes) is made to fail in turn, and each time the call
// must give exactly the direct method's results and leave nothing allocated.
//
// This program replaces malloc and free for the whole process (glibc routes
// its own internal calls, qsort's included, through the replacement), so it
// cannot run under a sanitizer that replaces them too.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support.h"

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void __libc_free(void *ptr);

namespace {

// Test-only bookkeeping of the requests made while a call is watched.
struct HeapWatch {
    bool armed;
    long fail_at;  // request number to refuse, or -1
    long requests;
    std::size_t first_size;
    void *live[64];
    int n_live;
};
HeapWatch watch = {false, -1, 0, 0, {}, 0};

void start_watch(long fail_at) {
    watch.armed = true;
    watch.fail_at = fail_at;
    watch.requests = 0;
    watch.first_size = 0;
    watch.n_live = 0;
}

void stop_watch() { watch.armed = false; }

}  // namespace

extern "C" void *malloc(std::size_t size) {
    if (!watch.armed) return __libc_malloc(size);
    const long number = watch.requests++;
    if (number == 0) watch.first_size = size;
    if (number == watch.fail_at) return nullptr;
    void *p = __libc_malloc(size);
    if (p && watch.n_live < 64) watch.live[watch.n_live++] = p;
    return p;
}

extern "C" void free(void *ptr) {
    if (watch.armed && ptr)
        for (int k = 0; k < watch.n_live; ++k)
            if (watch.live[k] == ptr) {
                watch.live[k] = watch.live[--watch.n_live];
                break;
            }
    __libc_free(ptr);
}

namespace {

struct Problem {
    std::vector<double> X;
    int n, d;
    std::vector<int> D;
};

// chi_mult with the heap watched for exactly its own call: run_mult makes
// the vectors before and reads the result after, unwatched.
long next_fail_at = -1;
void chi_mult_watched(const double *X, int n, int d, const int *D, int K,
                      double *result, double *work, int *block_counts) {
    start_watch(next_fail_at);
    chi_mult(X, n, d, D, K, result, work, block_counts);
    stop_watch();
}

// Runs chi_mult with request number fail_at refused (-1: none), returning
// its result.
std::vector<double> run_watched(const Problem &p, long fail_at) {
    next_fail_at = fail_at;
    return run_mult(chi_mult_watched, p.X, p.n, p.d, p.D);
}

Problem random_problem(int n, std::vector<int> D, unsigned seed) {
    Problem p{{}, n, 0, D};
    for (int size : D) p.d += size;
    p.X.resize(static_cast<std::size_t>(n) * p.d);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> kind(0, 9), level(-2, 2);
    std::normal_distribution<double> normal;
    for (double &v : p.X) {
        const int k = kind(rng);
        v = k == 0   ? std::numeric_limits<double>::quiet_NaN()
            : k == 1 ? (kind(rng) < 5 ? 0.0 : -0.0)
            : k < 4  ? static_cast<double>(level(rng))
                     : normal(rng);
    }
    return p;
}

}  // namespace

TEST(ChiMultHeap, EveryFailedRequestHandsOverToTheDirectMethod) {
    // Large enough that qsort asks the heap for a merge buffer.
    for (const Problem &p : {random_problem(300, {2, 1, 3}, 1),
                             random_problem(130, {4}, 2),
                             random_problem(70, {1, 1}, 3)}) {
        const std::vector<double> expected = run_mult(chi_mult_direct, p.X, p.n, p.d, p.D);
        ASSERT_TRUE(same_doubles(expected, run_watched(p, -1)));
        EXPECT_EQ(watch.n_live, 0);
        const long requests = watch.requests;
        // Its own four, plus (with glibc) one per column that qsort sorts
        // through a heap buffer.
        EXPECT_GE(requests, 4);
        for (long fail_at = 0; fail_at < requests; ++fail_at) {
            EXPECT_TRUE(same_doubles(expected, run_watched(p, fail_at)))
                << "request " << fail_at << " of " << requests << " refused";
            EXPECT_EQ(watch.n_live, 0) << "request " << fail_at << " refused";
        }
    }
}

TEST(ChiMultHeap, MemoryCapIsTestedBeforeAnyRequest) {
    // No blocks and no columns keep the direct method O(n), so the largest
    // sizes are cheap to run; every result is then -Inf.
    const double inf = std::numeric_limits<double>::infinity();

    Problem over{{}, 65536, 0, {}};
    EXPECT_TRUE(same_doubles(std::vector<double>(65536, -inf), run_watched(over, -1)));
    EXPECT_EQ(watch.requests, 0);

    Problem largest{{}, 65535, 0, {}};
    EXPECT_TRUE(same_doubles(std::vector<double>(65535, -inf), run_watched(largest, -1)));
    EXPECT_EQ(watch.first_size, std::size_t(1073733632));
    EXPECT_EQ(watch.n_live, 0);
}

TEST(ChiMultHeap, NegativeBlockCountHandsOverWithNothingLeft) {
    Problem p = random_problem(10, {1}, 4);
    const std::vector<double> expected(10, -std::numeric_limits<double>::infinity());
    std::vector<double> result(10, -7.0), work(10);
    int counts[1];
    start_watch(-1);
    chi_mult(p.X.data(), 10, 1, p.D.data(), -1, result.data(), work.data(), counts);
    stop_watch();
    EXPECT_TRUE(same_doubles(expected, result));
    EXPECT_EQ(watch.n_live, 0);
}
