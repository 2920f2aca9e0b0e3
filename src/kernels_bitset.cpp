// The multivariate statistic of every observation by word-parallel bitset
// counting: each column is sorted once, and for every reference a bitset of
// the observations that still pass is narrowed 64 observations to a machine
// word. Large inputs take the references in chunks, so that their rows
// stay in cache and most of the working memory is never touched. Above its
// memory cap, or when the heap refuses a request, the call goes to the
// direct method whole.
#include "kernels_internal.h"

#include <cmath>
#include <cstdlib>

namespace brenzel {
namespace {

/* ------------------------------------------------------------------------
 * Bitset counting
 * ---------------------------------------------------------------------- */

struct ValueIndex {
    double value;
    int index;
};

// The bitset method's working memory may not exceed 2^30 bytes (n <= 65535).
const std::uint64_t max_bitset_bytes = std::uint64_t(1) << 30;

// Words in a row at the largest n within that cap: ceil(65535 / 64).
const std::size_t max_row_words = 1024;

// Ascending value, equal values by ascending index, and every NaN after
// every number (NaNs among themselves by index). This is a total order even
// with NaN, so any sort algorithm stays inside the array, finishes, and
// yields the same sequence. Two numbers that differ are decided by the
// first two tests, so the common case costs two comparisons.
int compare_value_index(const void *pa, const void *pb) {
    const ValueIndex *a = static_cast<const ValueIndex *>(pa);
    const ValueIndex *b = static_cast<const ValueIndex *>(pb);
    if (a->value < b->value) return -1;
    if (a->value > b->value) return 1;
    if (!(a->value == b->value)) {  // at least one NaN
        const bool a_nan = std::isnan(a->value);
        if (a_nan != static_cast<bool>(std::isnan(b->value)))
            return a_nan ? 1 : -1;
    }
    return (a->index > b->index) - (a->index < b->index);
}

// Number of set bits, by the classic SWAR reduction: portable, and much
// faster than the library call that __builtin_popcountll becomes without
// -mpopcnt (R's flags do not enable it).
inline int popcount_word(Word w) {
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
}

#if defined(__GNUC__)
// Rows are processed two words at a time in 16-byte vectors (see "Vectors
// of two"): g++ at -O2 leaves loops of unknown length scalar.
typedef std::uint64_t WordPair __attribute__((vector_size(16)));

inline WordPair load_words(const Word *p) {
    WordPair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_words(Word *p, WordPair v) { std::memcpy(p, &v, sizeof v); }

// The second operand of the row operations below is a set of observations
// as it is or, with Complement, its complement (see narrow_by_column), so
// that a complement is never written out.
template <bool Complement>
inline WordPair operand_words(const Word *b) {
    return Complement ? ~load_words(b) : load_words(b);
}

template <bool Complement>
inline WordPair and_of_words(const Word *a, const Word *b) {
    return load_words(a) & operand_words<Complement>(b);
}

// Set bits of each 64-bit lane, by the SWAR reduction of popcount_word with
// the final multiply done as shifts (SSE2 has no 64-bit vector multiply).
inline WordPair lane_bit_counts(WordPair v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    v = v + (v >> 8);
    v = v + (v >> 16);
    v = v + (v >> 32);
    return v & 0x7F;
}

// Carry-save adder: adds the bits of a and b to the bits of *low, leaving
// the sum bits in *low and the carries in *high.
inline void carry_save_add(WordPair *high, WordPair *low, WordPair a,
                           WordPair b) {
    const WordPair partial = *low ^ a;
    *high = (*low & a) | (partial & b);
    *low = partial ^ b;
}

// Adds 16 words of a & b to the running ones/twos/fours counters and
// returns the carries into the eights.
template <bool Complement>
inline WordPair add_sixteen_words(const Word *a, const Word *b, WordPair *ones,
                                  WordPair *twos, WordPair *fours) {
    WordPair twos_a, twos_b, fours_a, fours_b, eights;
    carry_save_add(&twos_a, ones, and_of_words<Complement>(a, b),
                   and_of_words<Complement>(a + 2, b + 2));
    carry_save_add(&twos_b, ones, and_of_words<Complement>(a + 4, b + 4),
                   and_of_words<Complement>(a + 6, b + 6));
    carry_save_add(&fours_a, twos, twos_a, twos_b);
    carry_save_add(&twos_a, ones, and_of_words<Complement>(a + 8, b + 8),
                   and_of_words<Complement>(a + 10, b + 10));
    carry_save_add(&twos_b, ones, and_of_words<Complement>(a + 12, b + 12),
                   and_of_words<Complement>(a + 14, b + 14));
    carry_save_add(&fours_b, twos, twos_a, twos_b);
    carry_save_add(&eights, fours, fours_a, fours_b);
    return eights;
}

template <bool Complement>
inline Word operand_word(Word b) {
    return Complement ? ~b : b;
}

// Set bits of a & b over `words` words: the Harley-Seal count. Carry-save
// adders reduce every 32 words to one vector of "sixteens", so the costly
// bit count runs once per 32 words instead of once per word. (Without
// -mpopcnt this is several times faster than counting word by word.)
template <bool Complement>
int count_bits_of_and_operand(const Word *a, const Word *b, std::size_t words) {
    WordPair total = {0, 0}, ones = {0, 0}, twos = {0, 0}, fours = {0, 0},
             eights = {0, 0};
    std::size_t w = 0;
    for (; w + 32 <= words; w += 32) {
        const WordPair eights_a =
            add_sixteen_words<Complement>(a + w, b + w, &ones, &twos, &fours);
        const WordPair eights_b =
            add_sixteen_words<Complement>(a + w + 16, b + w + 16, &ones, &twos, &fours);
        WordPair sixteens;
        carry_save_add(&sixteens, &eights, eights_a, eights_b);
        total += lane_bit_counts(sixteens);
    }
    total = (total << 4) + (lane_bit_counts(eights) << 3) +
            (lane_bit_counts(fours) << 2) + (lane_bit_counts(twos) << 1) +
            lane_bit_counts(ones);
    for (; w + 2 <= words; w += 2)
        total += lane_bit_counts(and_of_words<Complement>(a + w, b + w));
    int count = static_cast<int>(total[0] + total[1]);
    if (w < words) count += popcount_word(a[w] & operand_word<Complement>(b[w]));
    return count;
}

}  // namespace

int count_bits_of_and(const Word *a, const Word *b, std::size_t words) {
    return count_bits_of_and_operand<false>(a, b, words);
}

namespace {

// target = a & b, word by word; target may be a.
template <bool Complement>
inline void and_rows_into(Word *target, const Word *a, const Word *b,
                          std::size_t words) {
    std::size_t w = 0;
    for (; w + 2 <= words; w += 2)
        store_words(target + w, and_of_words<Complement>(a + w, b + w));
    if (w < words) target[w] = a[w] & operand_word<Complement>(b[w]);
}

// Asks for the start of a row that the walk will reach soon: rows are
// visited in sorted order, which is random order in memory, so the hardware
// cannot guess the next one. Up to 16 cache lines: on longer rows the
// hardware's own stream detection takes over. (With the rows in chunks that
// stay in cache, chi_mult still runs 1.2 to 1.5 times as fast with these
// prefetches as without at n = 2,000 to 65,535.)
//
// Forced inline, here and in prefetch_rows_of: as out-of-line functions g++
// finds them free of side effects (a prefetch changes no memory) and deletes
// every call, prefetch and all. A native test checks the object for the
// instruction.
__attribute__((always_inline)) inline void prefetch_row(const Word *row,
                                                        std::size_t words) {
    const std::size_t ahead = words < 128 ? words : 128;
    for (std::size_t w = 0; w < ahead; w += 8) __builtin_prefetch(row + w, 1);
}
#else
template <bool Complement>
inline Word operand_word(Word b) {
    return Complement ? ~b : b;
}

template <bool Complement>
int count_bits_of_and_operand(const Word *a, const Word *b, std::size_t words) {
    int count = 0;
    for (std::size_t w = 0; w < words; ++w)
        count += popcount_word(a[w] & operand_word<Complement>(b[w]));
    return count;
}

}  // namespace

int count_bits_of_and(const Word *a, const Word *b, std::size_t words) {
    return count_bits_of_and_operand<false>(a, b, words);
}

namespace {

template <bool Complement>
inline void and_rows_into(Word *target, const Word *a, const Word *b,
                          std::size_t words) {
    for (std::size_t w = 0; w < words; ++w)
        target[w] = a[w] & operand_word<Complement>(b[w]);
}

inline void prefetch_row(const Word *, std::size_t) {}
#endif

template <bool Complement>
inline void and_row(Word *target, const Word *source, std::size_t words) {
    and_rows_into<Complement>(target, target, source, words);
}

inline int count_bits(const Word *row, std::size_t words) {
    return count_bits_of_and(row, row, words);
}

// A complement's spare bits (from n to the end of the last word) are 1, and
// a row keeps them 0, so a copied complement is masked; an AND into a row
// cannot set them.
template <bool Complement>
inline void copy_row(Word *target, const Word *source, std::size_t words, int n) {
    if (!Complement) {
        std::memcpy(target, source, sizeof(Word) * words);
        return;
    }
    for (std::size_t w = 0; w < words; ++w) target[w] = ~source[w];
    if (n % 64) target[words - 1] &= (Word(1) << (n % 64)) - 1;
}

inline void set_bit(Word *row, int j) {
    row[j >> 6] |= Word(1) << (j & 63);
}

inline void clear_bit(Word *row, int j) {
    row[j >> 6] &= ~(Word(1) << (j & 63));
}

// What a finished block does to the joint rows.
enum JointStep {
    joint_later,     // the block's rows become the joint rows afterwards
    joint_narrow,    // AND the block's set into the joint row
    joint_count,     // last block: count the joint row AND the block's set
    joint_is_block,  // the only block with columns: the joint count is its count
};

// Everything one column needs to narrow the rows of its references. Each
// reference u receives one set S of observations (those passing this
// column for u) and combines it with its rows according to the column's
// place in its block; a block's counts are taken while its last column is
// applied, so no separate pass over the rows is needed.
//
// Only the references of one chunk, first_row <= u < end_row, have rows:
// row u - first_row of each area.
struct ColumnStep {
    std::size_t words;
    int n;
    int first_row, end_row;
    bool first_column, last_column;
    JointStep joint;
    Word *block_rows, *joint_rows;
    int *block_count_column;  // the count table's entries of this block
    Word *finished_row;       // scratch for one row
};

inline bool in_chunk(const ColumnStep *step, int u) {
    return u >= step->first_row && u < step->end_row;
}

inline Word *row_of(Word *rows, int row, std::size_t words) {
    return rows + static_cast<std::size_t>(row) * words;
}

// Folds the set that passes reference u's whole block into its joint row.
template <bool Complement>
inline void fold_into_joint(const ColumnStep *step, Word *joint_row, const Word *finished) {
    const std::size_t words = step->words;
    if (step->joint == joint_narrow) {
        and_row<Complement>(joint_row, finished, words);
    } else if (step->joint == joint_count) {
        // The joint row is not needed after this: its first word keeps the
        // joint count until it is collected.
        joint_row[0] = static_cast<Word>(
            count_bits_of_and_operand<Complement>(joint_row, finished, words));
    }
}

// Applies reference u's set (set_size observations; with Complement, the
// complement of `set`) to its rows.
template <bool Complement>
void apply_set(const ColumnStep *step, int u, const Word *set, int set_size) {
    const std::size_t words = step->words;
    const int row = u - step->first_row;
    Word *block_row = row_of(step->block_rows, row, words);
    if (!step->last_column) {
        if (step->first_column)
            copy_row<Complement>(block_row, set, words, step->n);
        else
            and_row<Complement>(block_row, set, words);
        return;
    }
    // The block ends here. Unless the block's rows are to become the joint
    // rows, the set passing the whole block goes to the small scratch row,
    // which stays in cache, rather than back to the block row, which would
    // cost a write to memory for nothing.
    Word *joint_row = row_of(step->joint_rows, row, words);
    if (step->first_column) {  // a block of one column: its set is the column's
        step->block_count_column[u] = set_size;
        if (step->joint == joint_later) copy_row<Complement>(block_row, set, words, step->n);
        fold_into_joint<Complement>(step, joint_row, set);
        return;
    }
    Word *finished = step->joint == joint_later ? block_row : step->finished_row;
    and_rows_into<Complement>(finished, block_row, set, words);
    step->block_count_column[u] = count_bits(finished, words);
    fold_into_joint<false>(step, joint_row, finished);
}

// Starts fetching the rows that reference u will touch. (Forced inline:
// see prefetch_row.)
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void prefetch_rows_of(const ColumnStep *step, int u) {
    const bool uses_block_row = !(step->first_column && step->last_column) ||
                                step->joint == joint_later;
    const bool uses_joint_row = step->last_column &&
                                (step->joint == joint_narrow || step->joint == joint_count);
    const int row = u - step->first_row;
    if (uses_block_row) prefetch_row(row_of(step->block_rows, row, step->words), step->words);
    if (uses_joint_row) prefetch_row(row_of(step->joint_rows, row, step->words), step->words);
}

// How far ahead of the walk rows are prefetched.
const int prefetch_distance = 4;

/* ------------------------------------------------------------------------
 * Sorted columns
 * ---------------------------------------------------------------------- */

// One observation of a column in sorted position, packed into 32 bits: its
// index (below 2^16, as the method runs only for n <= 65535) and what the
// walks ask of its value. A quarter of a sort record, so that walking the
// column again for every chunk of references costs little memory traffic.
typedef std::uint32_t SortedEntry;
const SortedEntry index_bits = 0xFFFF;
const SortedEntry positive_flag = SortedEntry(1) << 16;   // value > 0
const SortedEntry group_end_flag = SortedEntry(1) << 17;  // last of its tie group
const SortedEntry nan_flag = SortedEntry(1) << 18;

inline int index_of(SortedEntry e) { return static_cast<int>(e & index_bits); }

void fill_records(const double *column, int n, ValueIndex *records) {
    for (int i = 0; i < n; ++i) {
        records[i].value = column[i];
        records[i].index = i;
    }
}

// Sorts a column and packs it into `entries`, which may be the record array
// itself: entry p is written only after records p and p + 1 have been read,
// and lies below both. (The copies go through memcpy, which may alias any
// object, so the compiler keeps them in that order.)
void sort_column(const double *column, int n, ValueIndex *records,
                 SortedEntry *entries) {
    fill_records(column, n, records);
    std::qsort(records, static_cast<std::size_t>(n), sizeof(ValueIndex),
               compare_value_index);
    for (int p = 0; p < n; ++p) {
        const double value = records[p].value;
        SortedEntry e = static_cast<SortedEntry>(records[p].index);
        if (value > 0.0) e |= positive_flag;
        // A NaN equals nothing, itself included: a tie group of its own.
        if (std::isnan(value))
            e |= nan_flag | group_end_flag;
        else if (p == n - 1 || !(records[p + 1].value == value))
            e |= group_end_flag;
        std::memcpy(reinterpret_cast<char *>(entries) + sizeof e * p, &e, sizeof e);
    }
}

// Applies the set (with Complement, its complement) to the chunk's
// references among entries [start, end), fetching ahead the rows of the
// entry `prefetch_distance` further on.
template <bool Complement>
void apply_group(const ColumnStep *step, const SortedEntry *entries, int start,
                 int end, int n_numbers, const Word *set, int set_size) {
    for (int p = start; p < end; ++p) {
        const int u = index_of(entries[p]);
        if (!in_chunk(step, u)) continue;
        const int next = p + prefetch_distance;
        if (next < n_numbers && in_chunk(step, index_of(entries[next])))
            prefetch_rows_of(step, index_of(entries[next]));
        apply_set<Complement>(step, u, set, set_size);
    }
}

// Applies one column to the chunk's references, in one walk up the column.
// The entries are in sorted order with NaN last, so the first n_numbers
// hold the column's numbers in ascending order, the non-positive ones
// first.
//
// `seen` grows by each tie group as the walk passes it. A positive
// reference u keeps {j : x(j) <= x(u)}: `seen` once u's group is complete.
// A non-positive reference keeps {j : x(j) > x(u)}: the complement of that
// `seen`, taken while `seen` also holds every NaN observation, so that NaN
// candidates stay out of the complement too; they never pass. The NaN
// observations leave `seen` before the first positive group is served. A
// NaN reference lets nobody pass. The row operations take the complement
// word by word as they go, so it costs nothing of its own.
void narrow_by_column(const SortedEntry *entries, int n, const ColumnStep *step,
                      Word *seen) {
    const std::size_t words = step->words;
    int n_numbers = n;
    while (n_numbers > 0 && (entries[n_numbers - 1] & nan_flag)) --n_numbers;

    std::memset(seen, 0, sizeof(Word) * words);
    for (int p = n_numbers; p < n; ++p)  // NaN references: the empty set
        if (in_chunk(step, index_of(entries[p])))
            apply_set<false>(step, index_of(entries[p]), seen, 0);
    for (int p = n_numbers; p < n; ++p) set_bit(seen, index_of(entries[p]));

    bool holds_nan = n_numbers < n;
    for (int start = 0; start < n_numbers;) {
        int end = start;  // the tie group is entries[start, end)
        bool in_this_chunk = false;
        SortedEntry e;
        do {
            e = entries[end++];
            set_bit(seen, index_of(e));
            in_this_chunk |= in_chunk(step, index_of(e));
        } while (!(e & group_end_flag));
        if (!in_this_chunk) {
            start = end;
            continue;
        }
        if (entries[start] & positive_flag) {
            if (holds_nan) {
                for (int p = n_numbers; p < n; ++p) clear_bit(seen, index_of(entries[p]));
                holds_nan = false;
            }
            apply_group<false>(step, entries, start, end, n_numbers, seen, end);
        } else {
            apply_group<true>(step, entries, start, end, n_numbers, seen, n_numbers - end);
        }
        start = end;
    }
}

/* ------------------------------------------------------------------------
 * Chunks of references
 * ---------------------------------------------------------------------- */

// The rows of all n references take n^2 / 4 bytes, up to 1 GiB. Walked
// column by column they stream through memory, and the pages of a fresh
// working block cost more than the counting (at n = 65,535, d = 4, about
// 4.4 s of first touches against 0.4 s of work on a machine where a page
// fault costs 15 microseconds). So above this size the references go in
// chunks whose two areas of rows together take at most this much, which
// stays in the last-level cache, and only that part of the working memory
// is ever touched. Each chunk walks every column again: n bits set per
// column and chunk, which at 8 MiB is a small share of the row work
// (4 MiB and 16 MiB time within 10 % of it; at 1 MiB, with eight times
// the walks, the walks cost more than the rows).
const std::size_t chunk_area_bytes = std::size_t(8) << 20;

// Where the parts of one call live in the working memory.
struct BitsetLayout {
    int chunk_rows;                  // references per chunk (n: one chunk)
    SortedEntry *sorted_columns;     // the used columns' entries, when chunked
    int *joint_counts;               // every reference's joint count, when chunked
    Word *areas[2];                  // chunk_rows rows each
    Word *seen;                      // one row
};

// References per chunk: the chunk areas' budget, or `requested` if positive.
int chunk_rows_for(int n, std::size_t words, int requested) {
    if (requested > 0) return requested < n ? requested : n;
    const std::size_t rows = chunk_area_bytes / (2 * sizeof(Word) * words);
    return rows >= static_cast<std::size_t>(n) ? n : static_cast<int>(rows > 0 ? rows : 1);
}

// One chunk holding every reference uses the working memory as two areas
// of n rows and a scratch row, and sorts each column when it comes. Several
// chunks need every used column sorted beforehand, and the joint counts
// kept aside, in front of their smaller areas; when those do not fit (small
// n with many columns, where the rows are small anyway) it is one chunk.
BitsetLayout plan_layout(int n, std::size_t words, int used_columns,
                         Word *bitsets, int requested_chunk_rows) {
    const std::size_t n_rows = static_cast<std::size_t>(n);
    BitsetLayout layout;
    layout.chunk_rows = chunk_rows_for(n, words, requested_chunk_rows);
    if (layout.chunk_rows < n) {
        const std::size_t sorted_words =
            (static_cast<std::size_t>(used_columns) * n_rows + 1) / 2;
        const std::size_t joint_words = (n_rows + 1) / 2;
        const std::size_t area_words = static_cast<std::size_t>(layout.chunk_rows) * words;
        if (sorted_words + joint_words + 2 * area_words + words <= words * (2 * n_rows + 1)) {
            layout.sorted_columns = reinterpret_cast<SortedEntry *>(bitsets);
            layout.joint_counts = reinterpret_cast<int *>(bitsets + sorted_words);
            layout.areas[0] = bitsets + sorted_words + joint_words;
            layout.areas[1] = layout.areas[0] + area_words;
            layout.seen = layout.areas[1] + area_words;
            return layout;
        }
        layout.chunk_rows = n;
    }
    layout.sorted_columns = nullptr;
    layout.joint_counts = nullptr;
    layout.areas[0] = bitsets;
    layout.areas[1] = bitsets + n_rows * words;
    layout.seen = bitsets + 2 * n_rows * words;
    return layout;
}

// What every chunk shares.
struct CountingJob {
    const double *X;
    int n, d;
    const int *D;
    int K;
    std::size_t words;
    int last_counted;         // the last block with columns, or -1
    int blocks_with_columns;
    int used_columns;         // the end of the columns the blocks read
    ValueIndex *records;
    int *count_table;
    BitsetLayout layout;
};

// Column c's sorted entries: sorted now into the record array (one chunk,
// so each column is sorted once), or taken from the sorted columns.
const SortedEntry *sorted_column(const CountingJob *job, int c) {
    const std::size_t n_rows = static_cast<std::size_t>(job->n);
    if (job->layout.sorted_columns)
        return job->layout.sorted_columns + static_cast<std::size_t>(c) * n_rows;
    SortedEntry *entries = reinterpret_cast<SortedEntry *>(job->records);
    sort_column(job->X + static_cast<std::size_t>(c) * n_rows, job->n, job->records,
                entries);
    return entries;
}

// Block counts of references [first_row, end_row) into the count table,
// and their joint counts where the layout keeps them; returns the chunk's
// joint rows, whose first words hold the joint counts when more than one
// block has columns.
Word *count_chunk(const CountingJob *job, int first_row, int end_row) {
    const int n = job->n;
    const std::size_t n_rows = static_cast<std::size_t>(n);
    // The first block with columns builds its rows in one area, which then
    // serves as the joint rows (no ones-fill, no copy); later blocks use
    // the other area and are folded in as they end.
    Word *block_rows = job->layout.areas[0];
    Word *joint_rows = job->layout.areas[1];
    Word finished_row[max_row_words];
    bool joint_started = false;

    int start = 0;
    for (int k = 0; k < job->K; ++k) {
        int *block_count_column = job->count_table + static_cast<std::size_t>(k) * n_rows;
        const int end = block_end(start, job->D[k], job->d);
        if (end == start) {  // no columns: everybody passes
            for (int i = first_row; i < end_row; ++i) block_count_column[i] = n;
            continue;
        }
        ColumnStep step;
        step.words = job->words;
        step.n = n;
        step.first_row = first_row;
        step.end_row = end_row;
        step.block_rows = block_rows;
        step.joint_rows = joint_rows;
        step.block_count_column = block_count_column;
        step.finished_row = finished_row;
        step.joint = !joint_started
                         ? (k == job->last_counted ? joint_is_block : joint_later)
                         : (k == job->last_counted ? joint_count : joint_narrow);
        for (int c = start; c < end; ++c) {
            step.first_column = c == start;
            step.last_column = c == end - 1;
            narrow_by_column(sorted_column(job, c), n, &step, job->layout.seen);
        }
        if (!joint_started) {
            Word *finished = block_rows;
            block_rows = joint_rows;
            joint_rows = finished;
            joint_started = true;
        }
        start = end;
    }
    if (job->layout.joint_counts && job->blocks_with_columns > 1)
        for (int i = first_row; i < end_row; ++i)
            job->layout.joint_counts[i] = static_cast<int>(
                joint_rows[static_cast<std::size_t>(i - first_row) * job->words]);
    return joint_rows;
}

// The job's facts about its blocks: how many have columns, and where the
// columns they read end (later columns are not read).
void count_blocks(CountingJob *job) {
    job->last_counted = last_block_with_columns(job->D, job->K, job->d);
    job->blocks_with_columns = 0;
    int start = 0;
    for (int k = 0; k < job->K; ++k) {
        const int end = block_end(start, job->D[k], job->d);
        if (end > start) ++job->blocks_with_columns;
        start = end;
    }
    job->used_columns = start;
}

// Block and joint counts of every observation, chunk by chunk, then the
// results; returns false, with nothing written to `result`, when the heap
// refuses the gather array.
bool count_in_rows(const double *X, int n, int d, const int *D, int K,
                   double *result, Word *bitsets, ValueIndex *records,
                   int *count_table, int requested_chunk_rows) {
    const std::size_t n_rows = static_cast<std::size_t>(n);
    CountingJob job;
    job.X = X;
    job.n = n;
    job.d = d;
    job.D = D;
    job.K = K;
    job.words = (n_rows + 63) / 64;
    job.records = records;
    job.count_table = count_table;
    count_blocks(&job);
    job.layout = plan_layout(n, job.words, job.used_columns, bitsets, requested_chunk_rows);
    if (job.layout.sorted_columns)
        for (int c = 0; c < job.used_columns; ++c)
            sort_column(X + static_cast<std::size_t>(c) * n_rows, n, records,
                        job.layout.sorted_columns + static_cast<std::size_t>(c) * n_rows);

    Word *joint_rows = nullptr;
    for (int first = 0; first < n; first += job.layout.chunk_rows) {
        const int end = n - first > job.layout.chunk_rows ? first + job.layout.chunk_rows : n;
        joint_rows = count_chunk(&job, first, end);
    }

    // One observation's block counts in block order, as chi_from_counts
    // takes them: the call's own, so that `block_counts` stays untouched.
    int *gather = static_cast<int *>(
        std::malloc(sizeof(int) * static_cast<std::size_t>(K)));
    if (!gather) return false;
    for (std::size_t i = 0; i < n_rows; ++i) {
        // Where the joint count ended up (see JointStep).
        int joint = n;  // no block with columns: everybody passes jointly
        if (job.blocks_with_columns == 1)
            joint = count_table[static_cast<std::size_t>(job.last_counted) * n_rows + i];
        else if (job.blocks_with_columns > 1)
            joint = job.layout.joint_counts ? job.layout.joint_counts[i]
                                            : static_cast<int>(joint_rows[i * job.words]);
        for (int k = 0; k < K; ++k)
            gather[k] = count_table[static_cast<std::size_t>(k) * n_rows + i];
        result[i] = chi_from_counts(joint, gather, K, n);
    }
    std::free(gather);
    return true;
}

// The bitset method's results, or false (with `result` untouched and
// nothing left allocated) when the call must go to the direct method: its
// working memory would exceed the cap, or the heap refused a request.
bool bitset_statistics(const double *X, int n, int d, const int *D, int K,
                       double *result, int requested_chunk_rows) {
    if (n <= 0) return true;
    const std::size_t n_rows = static_cast<std::size_t>(n);
    const std::size_t words = (n_rows + 63) / 64;
    const std::uint64_t bitset_bytes =
        std::uint64_t(8) * words * (2 * std::uint64_t(n) + 1);
    if (bitset_bytes > max_bitset_bytes) return false;

    // All three requests are made before any is tested; K < 0 cannot size
    // the count table and counts as a failed request.
    Word *bitsets = static_cast<Word *>(std::malloc(bitset_bytes));
    ValueIndex *records =
        static_cast<ValueIndex *>(std::malloc(sizeof(ValueIndex) * n_rows));
    int *count_table =
        K >= 0 ? static_cast<int *>(std::malloc(
                     sizeof(int) * n_rows * static_cast<std::size_t>(K)))
               : nullptr;
    const bool counted = bitsets && records && count_table &&
                         count_in_rows(X, n, d, D, K, result, bitsets, records,
                                       count_table, requested_chunk_rows);
    std::free(bitsets);
    std::free(records);
    std::free(count_table);
    return counted;
}

}  // namespace

void chi_mult_in_chunks(const double *X, int n, int d, const int *D, int K,
                        double *result, double *work, int *block_counts,
                        int chunk_rows) {
    const FloatMode caller = enter_ieee_mode();
    if (!bitset_statistics(X, n, d, D, K, result, chunk_rows))
        chi_mult_direct(X, n, d, D, K, result, work, block_counts);
    leave_ieee_mode(caller);
}

}  // namespace brenzel

// The hand-over passes the eight arguments on exactly as received: `work`
// and `block_counts` are the direct method's alone.
extern "C" void chi_mult(const double *X, int n, int d, const int *D, int K,
                         double *result, double *work, int *block_counts) {
    brenzel::chi_mult_in_chunks(X, n, d, D, K, result, work, block_counts, 0);
}
