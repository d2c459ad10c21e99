#include "tests/support/node/folded_groups.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace folding {

// Group numbers by (bucket number, word) in open addressing: linear probing
// over a power-of-two table at most half full, each slot holding its key
// beside its group number, so that a look-up of a million groups costs one
// cache miss, which the caller fetches ahead.
class word_index {
public:
    struct slot {
        std::uint64_t word = 0;
        std::uint32_t bucket = 0;
        std::uint32_t group = empty;
    };

    [[nodiscard]] static std::uint64_t hash(std::uint32_t bucket, std::uint64_t word) noexcept
    {
        std::uint64_t h = word * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(bucket) * 0xC2B2AE3D27D4EB4Full);
        h ^= h >> 32;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 29);
    }

    void prefetch(std::uint64_t h) const noexcept { __builtin_prefetch(&slots_[h & mask_]); }

    // The group of the key; a new key gets the number `count()`.
    std::uint32_t find_or_add(std::uint64_t h, std::uint32_t bucket, std::uint64_t word)
    {
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            slot& s = slots_[at];
            if (s.group == empty) {
                if (2 * (count_ + 1) > slots_.size()) {
                    grow();
                    return find_or_add(h, bucket, word);
                }
                s = {word, bucket, count_};
                return count_++;
            }
            if (s.word == word && s.bucket == bucket) return s.group;
        }
    }

    [[nodiscard]] std::uint32_t count() const noexcept { return count_; }

private:
    static constexpr std::uint32_t empty = ~std::uint32_t{0};

    void grow()
    {
        std::vector<slot> slots(slots_.size() * 2);
        const std::size_t mask = slots.size() - 1;
        for (const slot& s : slots_) {
            if (s.group == empty) continue;
            std::size_t at = hash(s.bucket, s.word) & mask;
            while (slots[at].group != empty) at = (at + 1) & mask;
            slots[at] = s;
        }
        slots_.swap(slots);
        mask_ = mask;
    }

    std::vector<slot> slots_ = std::vector<slot>(64);
    std::size_t mask_ = 63;
    std::uint32_t count_ = 0;
};

// The word of a double GROUP BY value: -0.0 as 0.0 and every NaN as the one
// quiet NaN, so that equal keys are equal words.
std::uint64_t double_word(double d) noexcept
{
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    if (d == 0.0) d = 0.0;
    return std::bit_cast<std::uint64_t>(d);
}

// The bucket numbers of the times rows fall in, numbered as they come:
// looked up once per bucket of rows in time order, not once a row.
class buckets {
public:
    explicit buckets(const word_grouping& how) : how_{how}
    {
        if (!how.bucket) at_.push_back(how.first_begin);
    }

    // Called for every row: the bucket of the row before is tested first,
    // by two comparisons of its bounds.
    std::uint32_t of(const time_value& t)
    {
        if (!how_.bucket) return 0;
        if (span_ && !before(t, span_->first) && before(t, span_->second)) return current_;
        return look_up(t);
    }

    [[nodiscard]] const std::vector<time_value>& starts() const noexcept { return at_; }

private:
    static bool before(const time_value& a, const time_value& b) noexcept
    {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    }

    std::uint32_t look_up(const time_value& t)
    {
        span_ = how_.bucket(t);
        // A bucket of calendar length comes back as [start, start): its
        // rows look it up each.
        const auto [it, fresh] = number_.try_emplace(span_->first, static_cast<std::uint32_t>(at_.size()));
        if (fresh) at_.push_back(span_->first);
        current_ = it->second;
        return current_;
    }

    const word_grouping& how_;
    std::optional<std::pair<time_value, time_value>> span_;
    std::uint32_t current_ = 0;
    std::map<time_value, std::uint32_t> number_;
    std::vector<time_value> at_;
};

// Each row's group number in the order groups first come, and each group's
// bucket number and word (`groups`, emptied first).
void number_rows(std::span<const shard_run> runs, const word_grouping& how, buckets& bucket_of,
                 std::vector<std::uint32_t>& group_of, word_scratch& groups)
{
    groups.word.clear();
    groups.bucket.clear();
    word_index index;
    // Keys are worked out a block of rows ahead of their look-ups, so that
    // the slots of a block are fetched together.
    constexpr std::size_t block = 16;
    std::uint64_t words[block];
    std::uint32_t numbers[block];
    std::uint64_t hashes[block];
    std::uint64_t last_word = 0;
    std::uint32_t last_bucket = 0, last_group = 0;
    bool any = false;
    std::size_t r = 0;
    for (const shard_run& run : runs) {
        const shard_columns& shard = *run.shard;
        const shard_columns::column* key = how.kind == 0 ? nullptr : &shard.columns[how.key];
        for (std::size_t from = run.first; from < run.last; from += block) {
            const std::size_t n = std::min(block, run.last - from);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = from + j;
                words[j] = key == nullptr ? 0 : how.kind == 3 ? key->word_at(i) : double_word(key->double_at(i));
                numbers[j] = bucket_of.of(shard.time(i));
                hashes[j] = word_index::hash(numbers[j], words[j]);
                index.prefetch(hashes[j]);
            }
            for (std::size_t j = 0; j < n; ++j) {
                // A row of the group of the row before it, as rows of time
                // order mostly are, needs no look-up.
                if (!any || words[j] != last_word || numbers[j] != last_bucket) {
                    last_group = index.find_or_add(hashes[j], numbers[j], words[j]);
                    if (last_group == groups.word.size()) {
                        groups.word.push_back(words[j]);
                        groups.bucket.push_back(numbers[j]);
                    }
                    last_word = words[j];
                    last_bucket = numbers[j];
                    any = true;
                }
                group_of[r++] = last_group;
            }
        }
    }
}

// The int64 keys of the rows (kind 3) as offsets from the smallest, the
// null key after the largest: each row's group found in a table by bucket
// number and offset, when that table is not much larger than the rows
// (symbol codes, a million keys over some million rows) or than 65536
// groups. No look-up of a hash and no miss of a table several times larger
// than the groups.
struct dense_keys {
    std::int64_t low = 0;
    std::uint64_t range = 1; // the null key's offset is range - 1
};

std::optional<dense_keys> dense_range(std::span<const shard_run> runs, const word_grouping& how, std::size_t limit)
{
    if (how.kind == 0) return dense_keys{};
    if (how.kind != 3) return std::nullopt;
    // The bounds of each shard's column bound those of its rows read.
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    for (const shard_run& run : runs) {
        const shard_columns::column& key = run.shard->columns[how.key];
        low = std::min(low, key.low);
        high = std::max(high, key.high);
    }
    if (high < low) return dense_keys{0, 2};
    // In unsigned words: the span of the whole int64 range does not fit.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    if (span >= limit) return std::nullopt;
    return dense_keys{low, span + 2};
}

// Numbers the rows through the table of dense_range; false (the groups
// left to be numbered anew) when the buckets make the table larger than
// `limit`.
template <bool timed, bool keyed>
bool number_dense(std::span<const shard_run> runs, const word_grouping& how, const dense_keys& keys, std::size_t limit,
                  buckets& bucket_of, std::vector<std::uint32_t>& group_of, word_scratch& groups)
{
    constexpr std::uint32_t none = ~std::uint32_t{0};
    groups.word.clear();
    groups.bucket.clear();
    std::vector<std::uint32_t>& table = groups.table;
    table.assign(timed ? 0 : keys.range, none);
    std::size_t r = 0;
    // The table's entry of a row some rows ahead is fetched early: a table
    // of a million keys is a cache miss a row.
    constexpr std::size_t ahead = 16;
    for (const shard_run& run : runs) {
        const shard_columns& shard = *run.shard;
        const shard_columns::column* key = keyed ? &shard.columns[how.key] : nullptr;
        for (std::size_t i = run.first; i < run.last; ++i) {
            if constexpr (keyed && !timed) {
                if (i + ahead < run.last) {
                    const std::uint64_t offset = key->word_at(i + ahead) - static_cast<std::uint64_t>(keys.low);
                    if (offset < table.size()) __builtin_prefetch(table.data() + offset, 1);
                }
            }
            std::uint32_t b = 0;
            std::size_t at = 0;
            if constexpr (timed) {
                b = bucket_of.of(shard.time(i));
                at = b * keys.range;
                if (at >= table.size()) {
                    if (at + keys.range > limit) return false;
                    table.resize(at + keys.range, none);
                }
            }
            std::uint64_t word = 0;
            if constexpr (keyed) {
                word = key->word_at(i);
                constexpr auto null = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
                const std::uint64_t offset =
                    word == null ? keys.range - 1 : word - static_cast<std::uint64_t>(keys.low);
                // Bounds that do not hold a value leave the rows to the hash.
                if (word != null && offset >= keys.range - 1) return false;
                at += static_cast<std::size_t>(offset);
            }
            std::uint32_t& g = table[at];
            if (g == none) {
                g = static_cast<std::uint32_t>(groups.word.size());
                groups.word.push_back(word);
                groups.bucket.push_back(b);
            }
            group_of[r++] = g;
        }
    }
    return true;
}

// Numbers the rows by the dense table where it fits, else by hashing.
void number_groups(std::span<const shard_run> runs, const word_grouping& how, buckets& bucket_of,
                   std::vector<std::uint32_t>& group_of, word_scratch& groups)
{
    const std::size_t limit = std::max<std::size_t>(65536, 4 * group_of.size());
    if (const std::optional<dense_keys> keys = dense_range(runs, how, limit)) {
        const bool timed = static_cast<bool>(how.bucket), keyed = how.kind != 0;
        bool done = false;
        if (timed)
            done = keyed ? number_dense<true, true>(runs, how, *keys, limit, bucket_of, group_of, groups)
                         : number_dense<true, false>(runs, how, *keys, limit, bucket_of, group_of, groups);
        else
            done = keyed ? number_dense<false, true>(runs, how, *keys, limit, bucket_of, group_of, groups)
                         : number_dense<false, false>(runs, how, *keys, limit, bucket_of, group_of, groups);
        if (done) return;
    }
    number_rows(runs, how, bucket_of, group_of, groups);
}

// A group's place in the answer order: its bucket's rank by time, then its
// word's bytes from the lowest (the byte-swapped word as a number).
using sort_key = word_scratch::sort_key;

bool key_before(const sort_key& x, const sort_key& y) noexcept
{
    return std::tie(x.bucket, x.bytes) < std::tie(y.bucket, y.bytes);
}

// Sorts by key_before: a million groups by 16-bit digits from the lowest,
// each digit that all keys share skipped (small numbers share the high
// bytes, which byte-swapped come first), fewer groups by comparisons.
void sort_keys(std::vector<sort_key>& keys, std::vector<sort_key>& other)
{
    if (keys.size() < 65536) {
        std::sort(keys.begin(), keys.end(), key_before);
        return;
    }
    other.resize(keys.size());
    std::vector<std::size_t> counts(65536);
    // Digits 0 to 3 of the bytes, then 0 and 1 of the bucket rank.
    const auto digit = [](const sort_key& k, int d) -> std::size_t {
        return d < 4 ? (k.bytes >> (16 * d)) & 0xFFFF : (k.bucket >> (16 * (d - 4))) & 0xFFFF;
    };
    for (int d = 0; d < 6; ++d) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const sort_key& k : keys) ++counts[digit(k, d)];
        if (counts[digit(keys.front(), d)] == keys.size()) continue;
        std::size_t at = 0;
        for (std::size_t& c : counts) at += std::exchange(c, at);
        for (const sort_key& k : keys) other[counts[digit(k, d)]++] = k;
        keys.swap(other);
    }
}

} // namespace folding

void group_by_word(std::span<const shard_run> runs, const word_grouping& how, word_groups& out)
{
    std::size_t rows = 0;
    for (const shard_run& run : runs) rows += run.last - run.first;
    word_scratch& scratch = out.scratch;
    out.group_of.resize(rows);
    out.order.clear();
    folding::buckets bucket_of{how};
    folding::number_groups(runs, how, bucket_of, out.group_of, scratch);
    const std::size_t count = scratch.word.size();

    // The answer order: by bucket time, then by the word's bytes from the
    // lowest (the byte-swapped word compared as a number).
    const std::vector<time_value>& starts = bucket_of.starts();
    std::vector<std::uint32_t> bucket_rank(starts.size());
    {
        std::vector<std::uint32_t> by_time(starts.size());
        for (std::uint32_t b = 0; b < by_time.size(); ++b) by_time[b] = b;
        std::sort(by_time.begin(), by_time.end(),
                  [&](std::uint32_t x, std::uint32_t y) { return starts[x] < starts[y]; });
        for (std::uint32_t k = 0; k < by_time.size(); ++k) bucket_rank[by_time[k]] = k;
    }
    std::vector<folding::sort_key>& keys = scratch.keys;
    keys.resize(count);
    for (std::uint32_t g = 0; g < count; ++g)
        keys[g] = {bucket_rank[scratch.bucket[g]], g, std::byteswap(scratch.word[g])};
    // Time buckets without a GROUP BY column come in order already.
    const bool in_order = std::is_sorted(keys.begin(), keys.end(), folding::key_before);
    if (!in_order) folding::sort_keys(keys, scratch.other);
    out.at.resize(count);
    out.word.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        out.at[k] = starts[scratch.bucket[keys[k].group]];
        out.word[k] = scratch.word[keys[k].group];
    }
    if (in_order) return;
    if (count * 8 < rows) {
        // Few groups: their states are reached through their answer
        // places, the rows keep their numbers.
        out.order.resize(count);
        for (std::size_t k = 0; k < count; ++k) out.order[k] = keys[k].group;
        return;
    }
    // The rows renumbered in answer order, so that the states are folded and
    // written in that order (written one after the other).
    std::vector<std::uint32_t>& rank = scratch.rank;
    rank.resize(count);
    for (std::uint32_t k = 0; k < count; ++k) rank[keys[k].group] = k;
    // The rank of a row some rows ahead is fetched early, as above.
    constexpr std::size_t ahead = 16;
    const std::size_t n = out.group_of.size();
    for (std::size_t r = 0; r < n; ++r) {
        if (r + ahead < n) __builtin_prefetch(rank.data() + out.group_of[r + ahead]);
        out.group_of[r] = rank[out.group_of[r]];
    }
}

namespace folding {

// One row's value folded into a state: `integer` for int64 and symbol
// columns, `code` the fold (0 to 3 choose a value, 4 and 9 sum, 8 counts).
// A row without a value holds the column's null: NaN or the smallest int64.
// `time_of` gives the row's time (seconds, nanoseconds).
template <bool integer, std::uint8_t code, class Time>
inline void fold_row(fold_state& s, std::uint64_t bits, Time&& time_of) noexcept
{
    const auto v = static_cast<std::int64_t>(bits);
    const double d = std::bit_cast<double>(bits);
    if constexpr (integer) {
        if (v == std::numeric_limits<std::int64_t>::min()) return;
    } else {
        if (std::isnan(d)) return;
    }
    ++s.values;
    if constexpr (code == 8) {
        return;
    } else if constexpr (code == 4 || code == 9) {
        s.a = std::bit_cast<std::int64_t>(std::bit_cast<double>(s.a) + (integer ? static_cast<double>(v) : d));
        if constexpr (integer) s.word += bits;
    } else {
        if constexpr (code == 0) {
            if (s.values != 1) return;
        } else if constexpr (code == 2 || code == 3) {
            if (s.values != 1) {
                const bool better =
                    integer
                        ? (code == 2 ? v < static_cast<std::int64_t>(s.word) : static_cast<std::int64_t>(s.word) < v)
                        : (code == 2 ? d < std::bit_cast<double>(s.word) : std::bit_cast<double>(s.word) < d);
                if (!better) return;
            }
        }
        s.word = bits;
        const auto [a, b] = time_of();
        s.a = a;
        s.b = b;
    }
}

// Folds one output's column over the rows [first, first + n) of one shard
// into the states of their groups.
// With `clustered` (rows of one group mostly follow each other, as time
// buckets do) a group's state is held apart while its rows come: folded
// into memory row after row, each row would wait for the one before.
template <bool integer, std::uint8_t code, bool clustered>
void fold_slice(const shard_columns& shard, std::size_t first, std::size_t n, const std::uint32_t* group_of,
                std::size_t position, fold_state* states)
{
    if (n == 0) return;
    // The state of a row some rows ahead is fetched early: over many
    // groups each state is a cache miss.
    constexpr std::size_t ahead = 16;
    const std::uint8_t* values = shard.columns[position].values.data();
    std::uint32_t held_group = group_of[0];
    fold_state held = states[held_group];
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = first + j;
        std::uint64_t bits = 0;
        std::memcpy(&bits, values + i * 8, 8);
        if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
        const auto time_of = [&] { return shard.time(i); };
        if constexpr (clustered) {
            if (group_of[j] != held_group) {
                states[held_group] = held;
                held_group = group_of[j];
                held = states[held_group];
            }
            fold_row<integer, code>(held, bits, time_of);
        } else {
            if (j + ahead < n) __builtin_prefetch(states + group_of[j + ahead], 1);
            fold_row<integer, code>(states[group_of[j]], bits, time_of);
        }
    }
    if constexpr (clustered) states[held_group] = held;
}

// Folds one output over the rows of one band (banded_rows): group g's
// state at states[g], the values at word `column` of each row.
template <bool integer, std::uint8_t code>
void fold_band(const std::uint64_t* rows, std::size_t n, std::size_t width, std::size_t column, fold_state* states)
{
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t* row = rows + j * width;
        fold_row<integer, code>(states[row[0]], row[column], [row, width] {
            return std::pair{static_cast<std::int64_t>(row[width - 2]), static_cast<std::int64_t>(row[width - 1])};
        });
    }
}

using slice_fold = void (*)(const shard_columns&, std::size_t, std::size_t, const std::uint32_t*, std::size_t,
                            fold_state*);
using band_fold = void (*)(const std::uint64_t*, std::size_t, std::size_t, std::size_t, fold_state*);

template <bool integer, bool clustered>
slice_fold coded_fold(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return fold_slice<integer, 0, clustered>;
    case 1: return fold_slice<integer, 1, clustered>;
    case 2: return fold_slice<integer, 2, clustered>;
    case 3: return fold_slice<integer, 3, clustered>;
    case 8: return fold_slice<integer, 8, clustered>;
    default: return fold_slice<integer, 9, clustered>;
    }
}

template <bool integer>
band_fold coded_band(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return fold_band<integer, 0>;
    case 1: return fold_band<integer, 1>;
    case 2: return fold_band<integer, 2>;
    case 3: return fold_band<integer, 3>;
    case 8: return fold_band<integer, 8>;
    default: return fold_band<integer, 9>;
    }
}

// The pass of one output: its fold's code and column type fixed, rather
// than chosen for every row.
slice_fold fold_of(const folded_output& o, bool clustered) noexcept
{
    const bool integer = o.type != column_type::double_value;
    if (integer) return clustered ? coded_fold<true, true>(o.code) : coded_fold<true, false>(o.code);
    return clustered ? coded_fold<false, true>(o.code) : coded_fold<false, false>(o.code);
}

band_fold band_of(const folded_output& o) noexcept
{
    return o.type != column_type::double_value ? coded_band<true>(o.code) : coded_band<false>(o.code);
}

// Whether the rows of one group mostly follow each other: fewer group
// changes than a quarter of the first rows.
bool clustered(std::span<const std::uint32_t> group_of) noexcept
{
    const std::size_t n = std::min<std::size_t>(group_of.size(), 4096);
    std::size_t changes = 0;
    for (std::size_t r = 1; r < n; ++r) changes += group_of[r] != group_of[r - 1] ? 1 : 0;
    return changes * 4 < n;
}

// Little-endian writes into room made beforehand.
std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) noexcept
{
    while (v >= 0x80) {
        *p++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
}

std::uint8_t* put_u64(std::uint8_t* p, std::uint64_t v) noexcept
{
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(p, &v, 8);
    return p + 8;
}

// One group's partial result (write_partial's over the group's rows), the
// fold's code and the column's type fixed.
template <std::uint8_t code, bool integer>
std::uint8_t* put_coded_partial(std::uint8_t* p, const fold_state& s) noexcept
{
    if constexpr (code == 8) {
        *p++ = 1;
        return put_varint(p, s.values);
    }
    if (s.values == 0) {
        *p++ = 0;
        return p;
    }
    if constexpr (code == 9 || code == 4) {
        *p++ = integer ? 11 : 10;
        p = put_varint(p, s.values);
        p = put_u64(p, static_cast<std::uint64_t>(s.a));
        if constexpr (integer) p = put_u64(p, s.word);
        return p;
    }
    // The point: its row's time, the row count behind it (the values for
    // min and max, 1 for first and last), the value.
    *p++ = integer ? 5 : 4;
    p = put_u64(p, static_cast<std::uint64_t>(s.a));
    p = put_u64(p, static_cast<std::uint64_t>(s.b));
    p = put_u64(p, code == 2 || code == 3 ? s.values : 1);
    return put_u64(p, s.word);
}

using partial_put = std::uint8_t* (*)(std::uint8_t*, const fold_state&) noexcept;

template <bool integer>
partial_put coded_put(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return put_coded_partial<0, integer>;
    case 1: return put_coded_partial<1, integer>;
    case 2: return put_coded_partial<2, integer>;
    case 3: return put_coded_partial<3, integer>;
    case 8: return put_coded_partial<8, integer>;
    default: return put_coded_partial<9, integer>;
    }
}

std::uint8_t* put_partial(std::uint8_t* p, const folded_output& o, const fold_state& s) noexcept
{
    const bool integer = o.type != column_type::double_value;
    return (integer ? coded_put<true>(o.code) : coded_put<false>(o.code))(p, s);
}

// The groups [from, to) of one output: each group's time (its varints
// written once for a run of groups of one time), its GROUP BY value (a
// word, `value_instead`, or nothing) and its partial result.
template <std::uint8_t code, bool integer>
std::uint8_t* put_groups(std::uint8_t* p, const word_groups& groups, std::size_t from, std::size_t to, bool keyed,
                         const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead) noexcept
{
    std::uint8_t time[20];
    std::size_t time_bytes = 0;
    std::optional<time_value> last;
    for (std::size_t g = from; g < to; ++g) {
        if (!last || groups.at[g] != *last) {
            last = groups.at[g];
            std::uint8_t* t = put_varint(time, static_cast<std::uint64_t>(last->first));
            t = put_varint(t, static_cast<std::uint64_t>(last->second));
            time_bytes = static_cast<std::size_t>(t - time);
        }
        std::memcpy(p, time, time_bytes);
        p += time_bytes;
        if (value_instead) {
            if (!value_instead->empty()) std::memcpy(p, value_instead->data(), value_instead->size());
            p += value_instead->size();
        } else if (keyed) {
            p = put_u64(p, groups.word[g]);
        }
        const std::size_t state = groups.order.empty() ? g : groups.order[g];
        p = put_coded_partial<code, integer>(p, states[state]);
    }
    return p;
}

using groups_put = std::uint8_t* (*)(std::uint8_t*, const word_groups&, std::size_t, std::size_t, bool,
                                     const fold_state*, std::optional<std::span<const std::uint8_t>>) noexcept;

template <bool integer>
groups_put coded_groups(std::uint8_t code) noexcept
{
    switch (code) {
    case 0: return put_groups<0, integer>;
    case 1: return put_groups<1, integer>;
    case 2: return put_groups<2, integer>;
    case 3: return put_groups<3, integer>;
    case 8: return put_groups<8, integer>;
    default: return put_groups<9, integer>;
    }
}

} // namespace folding

namespace folding {

// Groups of one band: their states of every output and the band's rows
// stay in the cache while the band's rows are folded.
constexpr std::size_t band_bits = 10;

// The rows sorted by band of their groups (bands in order, each band's
// rows in row order), with the columns the outputs fold and, with `timed`,
// the rows' times.
void band_rows(std::span<const shard_run> runs, std::span<const std::uint32_t> group_of, std::size_t groups,
               std::span<const std::size_t> columns, bool timed, banded_rows& out)
{
    const std::size_t bands = (groups >> band_bits) + 1;
    out.width = 1 + columns.size() + (timed ? 2 : 0);
    out.at.assign(bands + 1, 0);
    for (const std::uint32_t g : group_of) ++out.at[(g >> band_bits) + 1];
    for (std::size_t b = 1; b <= bands; ++b) out.at[b] += out.at[b - 1];
    std::vector<std::size_t> next(out.at.begin(), out.at.end() - 1);
    out.words.resize(group_of.size() * out.width);
    std::size_t r = 0;
    for (const shard_run& run : runs) {
        std::vector<const std::uint8_t*> values;
        for (const std::size_t c : columns) values.push_back(run.shard->columns[c].values.data());
        for (std::size_t i = run.first; i < run.last; ++i, ++r) {
            const std::uint32_t g = group_of[r];
            std::uint64_t* row = out.words.data() + next[g >> band_bits]++ * out.width;
            row[0] = g;
            for (std::size_t c = 0; c < values.size(); ++c) {
                std::uint64_t bits = 0;
                std::memcpy(&bits, values[c] + i * 8, 8);
                if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
                row[1 + c] = bits;
            }
            if (timed) {
                row[out.width - 2] = static_cast<std::uint64_t>(run.shard->seconds[i]);
                row[out.width - 1] = static_cast<std::uint64_t>(run.shard->nanoseconds[i]);
            }
        }
    }
}

} // namespace folding

void fold_outputs(std::span<const shard_run> runs, std::span<const std::uint32_t> group_of,
                  std::span<const folded_output> outputs, std::size_t groups, fold_room::scratch& room)
{
    std::vector<fold_state>& states = room.states;
    banded_rows* banded = &room.banded;
    states.assign(groups * outputs.size(), fold_state{});
    const bool clustered = folding::clustered(group_of);
    if (clustered || groups <= (std::size_t{1} << 16)) {
        // One pass an output: a pass with the fold's code and the column's
        // type fixed, rather than one that chooses them for every row and
        // output.
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const folding::slice_fold fold = folding::fold_of(outputs[k], clustered);
            std::size_t r = 0;
            for (const shard_run& run : runs) {
                fold(*run.shard, run.first, run.last - run.first, group_of.data() + r, outputs[k].position,
                     states.data() + k * groups);
                r += run.last - run.first;
            }
        }
        return;
    }
    // Many groups, their rows scattered: a pass an output over all rows
    // would miss the cache at every row. The rows are first sorted by band
    // of groups, with their values, then folded band by band, whose states
    // stay in the cache.
    std::vector<std::size_t> columns;
    std::vector<std::size_t> column_of;
    for (const folded_output& o : outputs) {
        auto found = std::find(columns.begin(), columns.end(), o.position);
        if (found == columns.end()) found = columns.insert(columns.end(), o.position);
        column_of.push_back(1 + static_cast<std::size_t>(found - columns.begin()));
    }
    const bool timed = std::any_of(outputs.begin(), outputs.end(), [](const folded_output& o) { return o.code <= 3; });
    folding::band_rows(runs, group_of, groups, columns, timed, *banded);
    std::vector<folding::band_fold> folds;
    for (const folded_output& o : outputs) folds.push_back(folding::band_of(o));
    for (std::size_t b = 0; b + 1 < banded->at.size(); ++b) {
        const std::uint64_t* rows = banded->words.data() + banded->at[b] * banded->width;
        const std::size_t n = banded->at[b + 1] - banded->at[b];
        for (std::size_t k = 0; k < outputs.size(); ++k)
            folds[k](rows, n, banded->width, column_of[k], states.data() + k * groups);
    }
}

void write_folded_groups(body_writer& w, const word_groups& groups, std::uint8_t kind, const folded_output& o,
                         const fold_state* states, std::optional<std::span<const std::uint8_t>> value_instead)
{
    // At most: a time (two varints), the value, a partial result of 33
    // bytes; the room is made a slice of groups at a time.
    const std::size_t value_bytes = value_instead ? value_instead->size() : kind == 0 ? 0 : 8;
    const std::size_t most = 20 + value_bytes + 34;
    constexpr std::size_t slice = 4096;
    const std::size_t count = groups.at.size();
    const bool integer = o.type != column_type::double_value;
    const folding::groups_put put =
        integer ? folding::coded_groups<true>(o.code) : folding::coded_groups<false>(o.code);
    for (std::size_t from = 0; from < count; from += slice) {
        const std::size_t n = std::min(slice, count - from);
        const std::size_t begin = w.bytes.size();
        w.bytes.resize(begin + n * most);
        std::uint8_t* p = w.bytes.data() + begin;
        p = put(p, groups, from, from + n, kind != 0, states, value_instead);
        w.bytes.resize(static_cast<std::size_t>(p - w.bytes.data()));
    }
}

void write_folded_partial(body_writer& w, const folded_output& o, const fold_state& s)
{
    const std::size_t begin = w.bytes.size();
    w.bytes.resize(begin + 34);
    const std::uint8_t* end = folding::put_partial(w.bytes.data() + begin, o, s);
    w.bytes.resize(static_cast<std::size_t>(end - w.bytes.data()));
}

} // namespace zdr::test::node
