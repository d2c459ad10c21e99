// The grouping of rows, in three passes that each touch one column:
//   1. the bucket of each row, as a dense bucket number (first appearance);
//   2. per key column, a dense code of each row's value (first appearance),
//      the value compared in its canonical form;
//   3. the group: the pair (bucket number, first code) numbered densely,
//      then (that number, next code), and so on.
// A number given by first appearance of a tuple's prefix and then of the
// whole tuple is the tuple's own first appearance, so groups come out in the
// order of their first rows. Each pass is a lookup in a table of 64-bit
// keys (open addressing, probes prefetched a batch of rows ahead), or none
// where the previous row tells (rows of one bucket in a run, one key in a
// run, a byte string already met by its buffer).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/aggregation/grouped/state_allocator.hpp"
#include "zdr/aggregation/state/aggregation_values.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::grouping {

namespace {

using int128 = __int128;

constexpr int128 ns_per_second = 1'000'000'000;
constexpr group_index no_group = std::numeric_limits<group_index>::max();

int128 nanoseconds_of(const zdr::timespec& t) noexcept
{
    return static_cast<int128>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

zdr::timespec timespec_of(int128 n) noexcept
{
    int128 s = n / ns_per_second;
    if (n % ns_per_second < 0) --s;
    constexpr int128 top = std::numeric_limits<std::int64_t>::max();
    if (s > top) return {std::numeric_limits<std::int64_t>::max(), 999'999'999};
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(n - s * ns_per_second)};
}

std::uint64_t mix(std::uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// 64-bit keys to dense numbers in order of first appearance.
class word_table {
public:
    word_table() { slots_.assign(min_slots, slot{0, no_group}); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&slots_[hash & mask()]); }

    // The number of `key`; a new key gets size() and `inserted` is set.
    group_index find_or_insert(std::uint64_t key, std::uint64_t hash, bool& inserted)
    {
        std::size_t i = hash & mask();
        for (;;) {
            slot& s = slots_[i];
            if (s.number == no_group) break;
            if (s.key == key) {
                inserted = false;
                return s.number;
            }
            i = (i + 1) & mask();
        }
        if (size_ == std::numeric_limits<group_index>::max() - 1)
            throw_api_exception(zdr_e_overflow, "too many groups");
        const auto number = static_cast<group_index>(size_);
        slots_[i] = slot{key, number};
        ++size_;
        inserted = true;
        if (size_ * 2 > slots_.size()) grow();
        return number;
    }

private:
    struct slot {
        std::uint64_t key;
        group_index number;
    };
    static constexpr std::size_t min_slots = 1024;

    [[nodiscard]] std::size_t mask() const noexcept { return slots_.size() - 1; }

    void grow()
    {
        std::vector<slot, aggregation::state_allocator<slot>> old(slots_.size() * 2, slot{0, no_group});
        old.swap(slots_);
        for (const slot& s : old) {
            if (s.number == no_group) continue;
            std::size_t i = mix(s.key) & mask();
            while (slots_[i].number != no_group) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<slot, aggregation::state_allocator<slot>> slots_;
    std::size_t size_ = 0;
};

// The rows numbered between two readings of the call's deadline: a pass
// over many rows ends soon after it (network/call_deadline.hpp).
constexpr std::size_t rows_per_check = 16384;

// Numbers the words word(i) of rows [0, n) into out[i]; new(i, number) is
// called at the first row of each number. A row equal to the previous one
// takes its number without a lookup.
template <typename Word, typename New>
void number_words(std::size_t n, Word&& word, group_index* out, word_table& table, New&& made)
{
    constexpr std::size_t batch = 64;
    std::uint64_t hashes[batch];
    std::uint64_t words[batch];
    bool have_last = false;
    std::uint64_t last_word = 0;
    group_index last = 0;
    network::deadline_check deadline{rows_per_check};
    for (std::size_t base = 0; base < n; base += batch) {
        const std::size_t m = std::min(batch, n - base);
        deadline.step(m);
        for (std::size_t j = 0; j < m; ++j) {
            words[j] = word(base + j);
            hashes[j] = mix(words[j]);
            table.prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t i = base + j;
            if (have_last && words[j] == last_word) {
                out[i] = last;
                continue;
            }
            bool inserted = false;
            last = table.find_or_insert(words[j], hashes[j], inserted);
            last_word = words[j];
            have_last = true;
            if (inserted) made(i, last);
            out[i] = last;
        }
    }
}

// The buckets' starts numbered by first appearance, with the first row of
// each.
class bucket_numbers {
public:
    bucket_numbers(std::vector<zdr::timespec>& starts, std::vector<std::size_t>& firsts)
        : starts_(starts), firsts_(firsts)
    {}

    // The number of the bucket starting at `start`; `row` is recorded as its
    // first row when the bucket is new.
    [[gnu::always_inline]] group_index number_of(const zdr::timespec& start, std::size_t row)
    {
        const auto [it, inserted] = numbers_.try_emplace(start, static_cast<group_index>(starts_.size()));
        if (inserted) {
            starts_.push_back(start);
            firsts_.push_back(row);
        }
        return it->second;
    }

private:
    boost::unordered_flat_map<zdr::timespec, group_index, aggregation::two_word_hash> numbers_;
    std::vector<zdr::timespec>& starts_;
    std::vector<std::size_t>& firsts_;
};

// Whether a width is an exact step, and the step in nanoseconds.
struct bucket_step {
    bool exact;
    int128 step;
};

bucket_step bucket_step_of(const time::duration& w)
{
    // Days and weeks are exact steps too (bucket_start floors them on a grid
    // of whole days from the origin); months and years are not.
    const bool days_only = w.years == 0 && w.months == 0 && w.days > 0 && nanoseconds_of(w.exact) == 0;
    return {!time::has_calendar_part(w) || days_only,
            days_only ? int128{w.days} * 86'400 * ns_per_second : nanoseconds_of(w.exact)};
}

// Whether [start, end) is one bucket. The run of number_exact_run trusts
// bucket_start to floor on a grid of the step: checked at both ends of each
// bucket, else every row asks it.
[[gnu::always_inline]] inline bool on_step_grid(const time_grouping& time, const zdr::timespec& start,
                                                const zdr::timespec& end)
{
    return bucket_start(timespec_of(nanoseconds_of(end) - 1), time.width, time.origin) == start &&
           bucket_start(end, time.width, time.origin) != start;
}

// The rows from `i` on inside the exact bucket [start, end) take `number`;
// the first row past them is returned.
[[gnu::always_inline]] inline std::size_t number_exact_run(std::span<const zdr::timespec> timestamps, std::size_t i,
                                                           const zdr::timespec& start, const zdr::timespec& end,
                                                           group_index number, group_index* out)
{
    const std::size_t n = timestamps.size();
    // A row whose second lies strictly between the bucket's first and
    // last seconds is inside it whatever its nanoseconds (timestamps
    // order by second first): one unsigned comparison. The rows of the
    // first and last seconds are compared whole.
    const auto bits = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    if (end.tv_sec > start.tv_sec && bits(end.tv_sec) - bits(start.tv_sec) > 1) {
        const std::uint64_t first_inner = bits(start.tv_sec) + 1;
        const std::uint64_t inner_seconds = bits(end.tv_sec) - bits(start.tv_sec) - 1;
        // Four rows at a time where all four lie in inner seconds.
        const auto inner = [&](std::size_t k) { return bits(timestamps[k].tv_sec) - first_inner < inner_seconds; };
        while (i < n) {
            if (i + 4 <= n && (inner(i) & inner(i + 1) & inner(i + 2) & inner(i + 3))) {
                out[i] = out[i + 1] = out[i + 2] = out[i + 3] = number;
                i += 4;
                continue;
            }
            const zdr::timespec& r = timestamps[i];
            if (!(inner(i) || (!(r < start) && r < end))) break;
            out[i++] = number;
        }
        return i;
    }
    while (i < n && !(timestamps[i] < start) && timestamps[i] < end) out[i++] = number;
    return i;
}

// The bucket number of each row into out[i] and the start of each bucket.
// An exact width gives rows in time order their bucket with two comparisons
// each; calendar widths go through bucket_start row by row.
void number_buckets(const time_grouping& time, std::span<const zdr::timespec> timestamps, group_index* out,
                    std::vector<zdr::timespec>& starts, std::vector<std::size_t>& firsts)
{
    const std::size_t n = timestamps.size();
    bucket_numbers numbers{starts, firsts};
    const bucket_step width = bucket_step_of(time.width);
    bool exact = width.exact;
    const int128 step = width.step;
    std::size_t i = 0;
    // The rows of the buckets so far, counted at each bucket's first row.
    network::deadline_check deadline{rows_per_check};
    std::size_t counted = 0;
    while (i < n) {
        deadline.step(i - counted + 1);
        counted = i;
        const zdr::timespec& t = timestamps[i];
        const zdr::timespec start = bucket_start(t, time.width, time.origin);
        const group_index number = numbers.number_of(start, i);
        out[i++] = number;
        if (zdr::is_null(t)) {
            while (i < n && zdr::is_null(timestamps[i])) out[i++] = number;
            continue;
        }
        if (!exact || step <= 0) {
            // The rows of one calendar bucket in a run: the next bucket's
            // start is after every one of them.
            while (i < n && timestamps[i] == t) out[i++] = number;
            continue;
        }
        const zdr::timespec end = timespec_of(nanoseconds_of(start) + step);
        if (!on_step_grid(time, start, end)) {
            exact = false;
            continue;
        }
        i = number_exact_run(timestamps, i, start, end, number, out);
    }
}

// Canonical forms of the key values: what equality and the numbering read.
std::uint64_t canonical_double(double v) noexcept
{
    if (std::isnan(v)) return 0x7ff8000000000000ull;
    if (v == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(v);
}

std::string_view bytes_view(const buffer_handle& b) noexcept
{
    if (!b || b->empty()) return {};
    return {reinterpret_cast<const char*>(b->data()), b->size()};
}

template <typename Store>
inline constexpr bool scalar_store = std::is_same_v<Store, int64_values> || std::is_same_v<Store, double_values> ||
                                     std::is_same_v<Store, timestamp_values> || std::is_same_v<Store, buffer_values>;

// Dense codes of a key column's rows [0, n), numbered by first appearance;
// the number of codes is returned, and the first row of each code is
// appended to `firsts` when it is given.
void note_first(std::vector<std::size_t>* firsts, std::size_t row)
{
    if (firsts != nullptr) firsts->push_back(row);
}

std::size_t code_column(const int64_values& s, std::size_t n, group_index* out, std::vector<std::size_t>* firsts)
{
    word_table table;
    const std::int64_t* v = s.values.data();
    number_words(
        n, [v](std::size_t i) { return static_cast<std::uint64_t>(v[i]); }, out, table,
        [firsts](std::size_t i, group_index) { note_first(firsts, i); });
    return table.size();
}

std::size_t code_column(const double_values& s, std::size_t n, group_index* out, std::vector<std::size_t>* firsts)
{
    word_table table;
    const double* v = s.values.data();
    number_words(
        n, [v](std::size_t i) { return canonical_double(v[i]); }, out, table,
        [firsts](std::size_t i, group_index) { note_first(firsts, i); });
    return table.size();
}

std::size_t code_column(const timestamp_values& s, std::size_t n, group_index* out, std::vector<std::size_t>* firsts)
{
    boost::unordered_flat_map<zdr::timespec, group_index, aggregation::two_word_hash> codes;
    network::in_checked_blocks(n, rows_per_check, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            if (i > 0 && s.values[i] == s.values[i - 1]) {
                out[i] = out[i - 1];
                continue;
            }
            const auto [it, inserted] = codes.try_emplace(s.values[i], static_cast<group_index>(codes.size()));
            if (inserted) note_first(firsts, i);
            out[i] = it->second;
        }
    });
    return codes.size();
}

// The hash of a byte string, read in place eight bytes at a time. Equal
// bytes give equal hashes; every null spelling is the empty view.
std::uint64_t bytes_hash(std::string_view v) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    std::size_t n = v.size();
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xc2b2ae3d27d4eb4full);
    while (n >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w);
        p += 8;
        n -= 8;
    }
    // The last 1..7 bytes in at most two loads (overlapping when short),
    // not byte by byte: the length is in h already.
    if (n >= 4) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        h = mix(h ^ ((std::uint64_t{a} << 32) | b));
    } else if (n > 0) {
        const std::uint64_t w = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n / 2]} << 8) | p[n - 1];
        h = mix(h ^ w);
    }
    return mix(h);
}

// Distinct byte strings to dense codes in order of first appearance: an
// open addressing table of (hash, code), the code's bytes read back at its
// first row for equality. The bytes are never copied.
class bytes_table {
public:
    bytes_table() { slots_.assign(min_slots, slot{0, no_group}); }

    [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }

    group_index find_or_insert(std::string_view key, bool& inserted)
    {
        const std::uint64_t hash = bytes_hash(key);
        std::size_t i = hash & mask();
        for (;;) {
            const slot& s = slots_[i];
            if (s.code == no_group) break;
            if (s.hash == hash && keys_[s.code] == key) {
                inserted = false;
                return s.code;
            }
            i = (i + 1) & mask();
        }
        if (keys_.size() == std::numeric_limits<group_index>::max() - 1)
            throw_api_exception(zdr_e_overflow, "too many groups");
        const auto code = static_cast<group_index>(keys_.size());
        slots_[i] = slot{hash, code};
        keys_.push_back(key);
        inserted = true;
        if (keys_.size() * 2 > slots_.size()) grow();
        return code;
    }

private:
    struct slot {
        std::uint64_t hash;
        group_index code;
    };
    static constexpr std::size_t min_slots = 256;

    [[nodiscard]] std::size_t mask() const noexcept { return slots_.size() - 1; }

    void grow()
    {
        std::vector<slot, aggregation::state_allocator<slot>> old(slots_.size() * 2, slot{0, no_group});
        old.swap(slots_);
        for (const slot& s : old) {
            if (s.code == no_group) continue;
            std::size_t i = s.hash & mask();
            while (slots_[i].code != no_group) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<slot, aggregation::state_allocator<slot>> slots_;
    std::vector<std::string_view> keys_;
};

// Byte strings: rows often share the buffer of their value (a decoded
// symbol column holds one buffer per symbol), so a small cache by buffer
// address finds most codes without reading the bytes; otherwise the bytes
// are hashed in place and looked up. A buffer that moves out of the cache
// is simply hashed again: nothing grows per row.
std::size_t code_column(const buffer_values& s, std::size_t n, group_index* out, std::vector<std::size_t>* firsts)
{
    // A direct-mapped cache of recent buffers in front of the table.
    struct cached {
        const zdr::buffer* buffer = nullptr;
        group_index code = no_group;
    };
    constexpr std::size_t cache_size = 512;
    std::vector<cached> cache(cache_size);
    bytes_table table;
    const buffer_handle* v = s.values.data();
    // Rows with buffers of their own miss the cache and send each lookup to
    // two places in memory, the buffer and then its bytes: on a miss both
    // are fetched for rows ahead, the buffers further ahead so that their
    // byte pointers are in by then. Rows that hit the cache pay nothing.
    constexpr std::size_t buffers_ahead = 16;
    constexpr std::size_t bytes_ahead = 8;
    network::in_checked_blocks(n, rows_per_check, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const zdr::buffer* b = v[i].get();
            cached& c = cache[(reinterpret_cast<std::uintptr_t>(b) >> 4) % cache_size];
            if (c.buffer == b && c.code != no_group) {
                out[i] = c.code;
                continue;
            }
            if (i + buffers_ahead < n) __builtin_prefetch(v[i + buffers_ahead].get());
            if (i + bytes_ahead < n)
                if (const zdr::buffer* ahead = v[i + bytes_ahead].get()) __builtin_prefetch(ahead->data());
            bool inserted = false;
            const group_index code = table.find_or_insert(bytes_view(v[i]), inserted);
            if (inserted) note_first(firsts, i);
            c = cached{b, code};
            out[i] = code;
        }
    });
    return table.size();
}

void check_key_column(const timestamped_column& key, std::size_t rows)
{
    std::visit(
        [&](const auto& s) {
            using Store = std::decay_t<decltype(s)>;
            if constexpr (!scalar_store<Store>)
                throw_api_exception(zdr_e_incompatible_type, "cannot group by an array column");
            else if (s.values.size() < rows)
                throw_api_exception(zdr_e_invalid_argument, "a GROUP BY key column has fewer rows than the grouping");
        },
        key.values);
}

// The codes of a key column's first n rows (checked by check_key_column):
// the number of codes.
std::size_t key_codes(const timestamped_column& key, std::size_t n, group_index* out, std::vector<std::size_t>* firsts)
{
    std::size_t code_count = 0;
    std::visit(
        [&](const auto& s) {
            if constexpr (scalar_store<std::decay_t<decltype(s)>>) code_count = code_column(s, n, out, firsts);
        },
        key.values);
    return code_count;
}

// (number so far, code) of each row numbered densely into rows, the numbers
// so far below number_count and the codes below code_count; made(i) at the
// first row of a new number, before rows[i] is overwritten. The number of
// pairs is returned. Where every pair has room in a flat array no larger
// than the rows (minute buckets times a hundred symbols), the pair's place
// there holds its number: one load a row, no hashing. Otherwise rows in time
// order keep their bucket over long runs: a cache by code remembers the
// pair's number for the last number-so-far each code met.
template <typename Made>
std::size_t number_pairs(std::size_t n, group_index* rows, const group_index* c, std::size_t number_count,
                         std::size_t code_count, Made&& made)
{
    if (code_count != 0 && number_count <= n / code_count) {
        std::vector<group_index> number_of(number_count * code_count, no_group);
        std::size_t count = 0;
        network::in_checked_blocks(n, rows_per_check, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                group_index& number = number_of[std::size_t{rows[i]} * code_count + c[i]];
                if (number == no_group) {
                    // Below 2^32 - 1: there are fewer pairs than rows.
                    number = static_cast<group_index>(count++);
                    made(i);
                }
                rows[i] = number;
            }
        });
        return count;
    }
    word_table table;
    if (code_count <= (std::size_t{1} << 16)) {
        struct remembered {
            group_index before = no_group;
            group_index number = 0;
        };
        std::vector<remembered> memo(code_count);
        network::in_checked_blocks(n, rows_per_check, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                remembered& m = memo[c[i]];
                if (m.before == rows[i]) {
                    rows[i] = m.number;
                    continue;
                }
                const std::uint64_t word = (std::uint64_t{rows[i]} << 32) | c[i];
                bool inserted = false;
                m.before = rows[i];
                m.number = table.find_or_insert(word, mix(word), inserted);
                if (inserted) made(i);
                rows[i] = m.number;
            }
        });
    } else {
        // number_words reads a batch's words before it writes their
        // numbers: rows[i] is still the number so far at made(i).
        number_words(
            n, [rows, c](std::size_t i) { return (std::uint64_t{rows[i]} << 32) | c[i]; }, rows, table,
            [&made](std::size_t i, group_index) { made(i); });
    }
    return table.size();
}

// What the passes over the key columns hand on to each other.
struct key_passes {
    // The bucket of each number so far (with a time grouping): a new number
    // takes the bucket of the number it extends, so the groups' buckets
    // come out without keeping each row's bucket apart.
    std::vector<group_index> bucket_of;
    std::vector<group_index> next_bucket_of;
    column_vector<group_index> codes;
    // The numbers so far are below number_count.
    std::size_t number_count = 0;
};

// Before the first key: the numbers so far are the buckets.
void start_key_passes(key_passes& p, bool timed, std::size_t bucket_count)
{
    if (timed) {
        p.bucket_of.resize(bucket_count);
        for (std::size_t b = 0; b < p.bucket_of.size(); ++b) p.bucket_of[b] = static_cast<group_index>(b);
    }
    p.number_count = bucket_count;
}

// Each key column's codes paired with the numbers so far in rows, the last
// key's numbers being the groups, whose first rows go to first_rows.
void number_by_keys(key_passes& p, std::span<const timestamped_column* const> keys, std::size_t n, bool timed,
                    group_index* rows, std::vector<std::size_t>& first_rows)
{
    std::vector<group_index>& bucket_of = p.bucket_of;
    std::vector<group_index>& next_bucket_of = p.next_bucket_of;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const bool last = k + 1 == keys.size();
        std::vector<std::size_t>* firsts = last ? &first_rows : nullptr;
        // Without a time grouping the first key's codes are the numbers so far.
        const bool direct = k == 0 && !timed;
        if (!direct && p.codes.empty()) p.codes.resize(n);
        group_index* const target = direct ? rows : p.codes.data();
        const std::size_t code_count = key_codes(*keys[k], n, target, direct ? firsts : nullptr);
        if (direct) {
            p.number_count = code_count;
            continue;
        }
        next_bucket_of.clear();
        // At the first row of a new number, before rows[i] is overwritten.
        const auto made = [&](std::size_t i) {
            note_first(firsts, i);
            if (timed) next_bucket_of.push_back(bucket_of[rows[i]]);
        };
        p.number_count = number_pairs(n, rows, p.codes.data(), p.number_count, code_count, made);
        bucket_of.swap(next_bucket_of);
    }
}

// The bucket start of each group (null without a time grouping).
void set_group_buckets(std::vector<zdr::timespec>& buckets, std::size_t group_count,
                       const std::vector<zdr::timespec>& starts, const std::vector<group_index>& bucket_of, bool timed)
{
    buckets.assign(group_count, zdr::null_timespec);
    if (timed)
        for (std::size_t g = 0; g < group_count && g < bucket_of.size(); ++g) buckets[g] = starts[bucket_of[g]];
}

} // namespace

row_groups group_rows(const time_grouping& time, std::span<const zdr::timespec> timestamps,
                      std::span<const timestamped_column* const> keys)
{
    const std::size_t n = timestamps.size();
    if (n >= std::numeric_limits<group_index>::max())
        throw_api_exception(zdr_e_overflow, "too many rows to group in one call");
    for (const timestamped_column* key : keys) check_key_column(*key, n);

    row_groups out;
    if (n == 0) return out;
    out.rows_.resize(n);
    group_index* const rows = out.rows_.data();
    const bool timed = !time::is_zero(time.width);

    // Bucket numbers (all 0 without a time grouping).
    std::vector<zdr::timespec> starts;
    std::vector<std::size_t> bucket_firsts;
    if (timed) {
        number_buckets(time, timestamps, rows, starts, bucket_firsts);
    } else {
        starts.push_back(zdr::null_timespec);
        bucket_firsts.push_back(0);
    }
    if (keys.empty()) {
        if (!timed) std::fill(rows, rows + n, group_index{0});
        out.buckets_ = std::move(starts);
        out.first_rows_ = std::move(bucket_firsts);
        return out;
    }

    key_passes passes;
    start_key_passes(passes, timed, starts.size());
    number_by_keys(passes, keys, n, timed, rows, out.first_rows_);
    set_group_buckets(out.buckets_, out.first_rows_.size(), starts, passes.bucket_of, timed);
    return out;
}

namespace {

// -1, 0, 1: a before, like, after b (nulls first).
int compare_key(std::int64_t a, std::int64_t b) noexcept { return a < b ? -1 : (b < a ? 1 : 0); }
int compare_key(double a, double b) noexcept
{
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
    return a < b ? -1 : (b < a ? 1 : 0);
}
int compare_key(const zdr::timespec& a, const zdr::timespec& b) noexcept { return a < b ? -1 : (b < a ? 1 : 0); }
int compare_key(const buffer_handle& a, const buffer_handle& b) noexcept
{
    const std::string_view x = bytes_view(a);
    const std::string_view y = bytes_view(b);
    const std::size_t n = std::min(x.size(), y.size());
    const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return x.size() < y.size() ? -1 : (y.size() < x.size() ? 1 : 0);
}

} // namespace

std::vector<std::uint64_t> group_positions_by_key(const row_groups& groups,
                                                  std::span<const timestamped_column* const> keys)
{
    const std::size_t count = groups.size();
    for (const timestamped_column* key : keys) {
        bool short_column = false;
        std::visit(
            [&](const auto& s) {
                if constexpr (!scalar_store<std::decay_t<decltype(s)>>)
                    throw_api_exception(zdr_e_incompatible_type, "cannot group by an array column");
                else
                    for (const std::size_t row : groups.first_rows()) short_column |= row >= s.values.size();
            },
            key->values);
        if (short_column) throw_api_exception(zdr_e_invalid_argument, "a GROUP BY key column lost rows");
    }
    std::vector<std::size_t> order(count);
    for (std::size_t g = 0; g < count; ++g) order[g] = g;
    const auto buckets = groups.buckets();
    const auto firsts = groups.first_rows();
    // The sort ends past the call's deadline: `order` is a scratch list.
    network::deadline_check deadline{rows_per_check};
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        deadline.step();
        if (buckets[a] != buckets[b]) return buckets[a] < buckets[b];
        for (const timestamped_column* key : keys) {
            const int c = std::visit(
                [&](const auto& s) -> int {
                    if constexpr (scalar_store<std::decay_t<decltype(s)>>)
                        return compare_key(s.values[firsts[a]], s.values[firsts[b]]);
                    else
                        return 0;
                },
                key->values);
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<std::uint64_t> positions(count);
    for (std::size_t p = 0; p < count; ++p) positions[order[p]] = p;
    return positions;
}

} // namespace zdr::query::grouping
