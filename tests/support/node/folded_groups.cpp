#include "tests/support/node/folded_groups.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "tests/support/node/answer_parts.hpp"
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

using sort_key = word_scratch::sort_key;

// Without time buckets, over the table of dense_range: each row's place in
// the answer at once, in parts of rows run at once (answer_parts.hpp).
// First every key present is marked, then the keys are put in answer order
// and each entry of the table given its key's place, then each row reads
// its place. False (nothing numbered) when a row's key lies outside the
// bounds.
bool rank_dense(std::span<const shard_run> runs, const word_grouping& how, const dense_keys& keys, word_groups& out)
{
    word_scratch& scratch = out.scratch;
    std::vector<std::uint32_t>& table = scratch.table;
    constexpr auto null = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
    const auto offset_of = [&](std::uint64_t word) {
        return word == null ? keys.range - 1 : word - static_cast<std::uint64_t>(keys.low);
    };
    const std::size_t rows = out.group_of.size();
    const std::size_t parts = std::max<std::size_t>(1, std::min(answer_threads(), rows / 65536));
    const row_slices slices = slice_rows(runs, rows, parts);
    // Each part marks the keys of its rows in marks of its own (parts
    // writing one table would fight over its cache lines).
    std::vector<std::vector<std::uint8_t>>& marks = scratch.marks;
    marks.resize(parts);
    for (std::vector<std::uint8_t>& m : marks) m.assign(keys.range, 0);
    std::vector<char> outside(parts, 0);
    run_parts(parts, [&](std::size_t p) {
        std::uint8_t* mark = marks[p].data();
        for (const shard_run& run : slices.runs[p]) {
            const shard_columns::column& key = run.shard->columns[how.key];
            for (std::size_t i = run.first; i < run.last; ++i) {
                const std::uint64_t word = key.word_at(i);
                const std::uint64_t offset = offset_of(word);
                // Bounds that do not hold a value leave the rows to the hash.
                if (word != null && offset >= keys.range - 1) {
                    outside[p] = 1;
                    return;
                }
                mark[offset] = 1;
            }
        }
    });
    if (std::find(outside.begin(), outside.end(), 1) != outside.end()) return false;
    // The keys present, by offset, and the bits in which their words differ.
    const auto word_of = [&](std::uint32_t offset) {
        return offset == keys.range - 1 ? null : static_cast<std::uint64_t>(keys.low) + offset;
    };
    std::vector<std::uint32_t>& order = scratch.rank;
    order.clear();
    std::uint64_t all = ~std::uint64_t{0}, any = 0;
    for (std::uint64_t offset = 0; offset < keys.range; ++offset) {
        std::uint8_t present = 0;
        for (const std::vector<std::uint8_t>& m : marks) present |= m[offset];
        if (present == 0) continue;
        order.push_back(static_cast<std::uint32_t>(offset));
        all &= word_of(static_cast<std::uint32_t>(offset));
        any |= word_of(static_cast<std::uint32_t>(offset));
    }
    // Answer order is by the words' bytes from the lowest: a stable sort by
    // each byte in which some words differ, from the highest such byte down
    // to the lowest.
    std::vector<std::uint32_t>& other = table;
    other.resize(order.size());
    for (int byte = 7; byte >= 0; --byte) {
        const int shift = 8 * byte;
        if ((((all ^ any) >> shift) & 0xFF) == 0) continue;
        std::size_t counts[256] = {};
        for (const std::uint32_t offset : order) ++counts[(word_of(offset) >> shift) & 0xFF];
        std::size_t at = 0;
        for (std::size_t& c : counts) at += std::exchange(c, at);
        for (const std::uint32_t offset : order) other[counts[(word_of(offset) >> shift) & 0xFF]++] = offset;
        order.swap(other);
    }
    // Each key's place in the answer, by offset.
    std::vector<std::uint32_t>& place = table;
    place.assign(keys.range, 0);
    const std::size_t count = order.size();
    out.at.assign(count, how.first_begin);
    out.word.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        place[order[k]] = static_cast<std::uint32_t>(k);
        out.word[k] = word_of(order[k]);
    }
    run_parts(parts, [&](std::size_t p) {
        // The table's entry of a row some rows ahead is fetched early: a
        // table of a million keys is a cache miss a row.
        constexpr std::size_t ahead = 16;
        std::uint32_t* into = out.group_of.data() + slices.first[p];
        for (const shard_run& run : slices.runs[p]) {
            const shard_columns::column& key = run.shard->columns[how.key];
            for (std::size_t i = run.first; i < run.last; ++i) {
                if (i + ahead < run.last) __builtin_prefetch(place.data() + offset_of(key.word_at(i + ahead)));
                *into++ = place[offset_of(key.word_at(i))];
            }
        }
    });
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
        // A lambda, which the sort inlines (a function's pointer is called
        // for every comparison).
        std::sort(keys.begin(), keys.end(), [](const sort_key& x, const sort_key& y) { return key_before(x, y); });
        return;
    }
    other.resize(keys.size());
    std::vector<std::size_t> counts(65536);
    // Digits 0 to 3 of the bytes, then 0 and 1 of the bucket rank.
    const auto digit = [](const sort_key& k, int d) -> std::size_t {
        return d < 4 ? (k.bytes >> (16 * d)) & 0xFFFF : (k.bucket >> (16 * (d - 4))) & 0xFFFF;
    };
    // The digits every key shares are found by one pass first, not by a
    // count of each.
    std::uint64_t bytes_and = ~std::uint64_t{0}, bytes_or = 0;
    std::uint32_t bucket_and = ~std::uint32_t{0}, bucket_or = 0;
    for (const sort_key& k : keys) {
        bytes_and &= k.bytes;
        bytes_or |= k.bytes;
        bucket_and &= k.bucket;
        bucket_or |= k.bucket;
    }
    const sort_key differ{bucket_and ^ bucket_or, 0, bytes_and ^ bytes_or};
    for (int d = 0; d < 6; ++d) {
        if (digit(differ, d) == 0) continue;
        std::fill(counts.begin(), counts.end(), 0);
        for (const sort_key& k : keys) ++counts[digit(k, d)];
        std::size_t at = 0;
        for (std::size_t& c : counts) at += std::exchange(c, at);
        for (const sort_key& k : keys) other[counts[digit(k, d)]++] = k;
        keys.swap(other);
    }
}

} // namespace folding

row_slices slice_rows(std::span<const shard_run> runs, std::size_t rows, std::size_t parts)
{
    parts = std::max<std::size_t>(1, parts);
    row_slices out;
    out.runs.resize(parts);
    out.first.assign(parts + 1, rows);
    out.first[0] = 0;
    std::size_t r = 0, p = 0;
    for (const shard_run& run : runs) {
        for (std::size_t at = run.first; at < run.last;) {
            // Slice p ends at row (p + 1) * rows / parts.
            while (p + 1 < parts && r >= (p + 1) * rows / parts) out.first[++p] = r;
            const std::size_t end = p + 1 < parts ? (p + 1) * rows / parts : rows;
            const std::size_t n = std::min(run.last - at, end - r);
            out.runs[p].push_back({run.shard, at, at + n});
            at += n;
            r += n;
        }
    }
    return out;
}

void group_by_word(std::span<const shard_run> runs, const word_grouping& how, word_groups& out)
{
    std::size_t rows = 0;
    for (const shard_run& run : runs) rows += run.last - run.first;
    word_scratch& scratch = out.scratch;
    out.group_of.resize(rows);
    out.order.clear();
    if (how.kind == 3 && !how.bucket) {
        // Every row's place in the answer straight from the table of
        // dense keys, where they fit one and are too many to sort cheaply.
        // A small range (symbol codes) is numbered in one pass over a table
        // in the cache and its few groups sorted: the marking passes and
        // their threads cost more than that pass.
        const std::size_t limit = std::max<std::size_t>(65536, 4 * rows);
        if (const std::optional<folding::dense_keys> keys = folding::dense_range(runs, how, limit))
            if (keys->range > 65536 && folding::rank_dense(runs, how, *keys, out)) return;
    }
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
    const bool in_order =
        std::is_sorted(keys.begin(), keys.end(), [](const folding::sort_key& x, const folding::sort_key& y) {
            return folding::key_before(x, y);
        });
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

} // namespace zdr::test::node
