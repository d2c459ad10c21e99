#include "zdr/query/distributed/flat_reply_parts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/system/system_error.hpp>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/serialization/errors.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

namespace ser = serialization;

// The table of a flat merge split into parts, each with its own lock: by
// ranges of keys where the keys are of one fixed-width value (the parts then
// list their rows in key order one after another, with no merge of their
// sorted keys), else by key hash, a part holding the groups whose hash has
// its number in the low bits (the index of a part places its keys by the
// top ones). Every group lies in one part, so that two replies merge a group
// one after the other whatever parts they are at.
constexpr std::size_t part_count = 32;
static_assert(std::has_single_bit(part_count) && part_count <= 64);
// The groups of a reply are read and merged a block at a time: the block's
// states stay in the caches between their read and their merge.
constexpr std::size_t block_rows = 2048;

// The columns of one reply over the same keys, their states read in place.
struct column_cursor {
    flat_state_cursor states;
    // The time of the last key its states were read with.
    word_key_times times;
    std::size_t code = 0;
    std::size_t aggregation = 0;
    const flat_reply_column* column = nullptr;
};

// The keys of a run of a reply's columns: kept as a list by the read, or
// (keys_in_place) read by the merge with the states of its first column.
template <typename Key>
struct run_keys {
    std::span<const Key> list;
    std::size_t count = 0;
    bool in_place = false;

    [[nodiscard]] static run_keys of(const flat_reply_column& column)
    {
        if (column.keys_in_place) return {{}, static_cast<std::size_t>(column.group_count), true};
        const std::vector<Key>& keys = std::get<std::vector<Key>>(column.keys);
        return {keys, keys.size(), false};
    }
    [[nodiscard]] run_keys sub(std::size_t begin, std::size_t n) const
    {
        return {in_place ? list : list.subspan(begin, n), n, in_place};
    }
};

template <typename Key>
class split_groups final : public flat_reply_merge::parts {
public:
    split_groups(const std::vector<merged_aggregate>& results, std::uint8_t kind, std::size_t replies,
                 merge_jobs run_jobs)
        : results_{&results}, kind_{kind}, expected_{replies}, run_jobs_{std::move(run_jobs)}
    {
        codes_.reserve(results.size());
        for (const merged_aggregate& r : results) codes_.push_back(aggregation_kernel_code(r.key.aggregation).index());
        for (aggregation::flat_groups<Key>& g : groups_) g = aggregation::flat_groups<Key>{results.size()};
    }

    void add(node_reply& reply) override
    {
        const std::uint32_t n = replies_.fetch_add(1, std::memory_order_relaxed);
        // More replies than the marks have bits merge one after another.
        std::unique_lock one_by_one{serial_, std::defer_lock};
        if (!marked_) one_by_one.lock();
        // One reply a node asked: another one is a fault of this client.
        if (marked_ && n >= marks) throw boost::system::system_error{ser::error_code{ser::error::inconsistent_result}};
        std::vector<flat_reply_column>& columns = reply.flat;
        // The first reply to come places the parts' bounds, before any
        // reply merges.
        std::call_once(bounds_placed_, [&] { place_bounds(columns); });
        run_keys<Key> first;
        std::vector<column_cursor> run;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            flat_reply_column& column = columns[c];
            std::size_t a = 0;
            while (a < results_->size() && !same_aggregation((*results_)[a].key, column.key)) ++a;
            // The reply checks keep only the columns asked, of the table's
            // key kind: anything else is a fault of this client.
            if (a == results_->size()) throw_internal_error("a reply column nobody asked for");
            const column_cursor cursor{flat_state_cursor{column, kind_}, {}, codes_[a], a, &column};
            if (c == 0) first = run_keys<Key>::of(column);
            if (c == 0 || column.shares_keys) {
                run.push_back(cursor);
                continue;
            }
            // A column of keys of its own merges alone, after the columns
            // before it.
            merge_run(first, run, n);
            run.clear();
            column_cursor alone = cursor;
            merge_run(run_keys<Key>::of(column), std::span<column_cursor>{&alone, 1}, n);
        }
        merge_run(first, run, n);
    }

    aggregation::flat_groups_variant take() override
    {
        return aggregation::flat_groups_variant{std::in_place_type<aggregation::flat_groups<Key>>,
                                                aggregation::flat_groups<Key>::joined(groups_, results_->size())};
    }

    aggregation::flat_parts_variant take_parts() override
    {
        std::vector<aggregation::flat_groups<Key>> parts;
        parts.reserve(part_count);
        for (aggregation::flat_groups<Key>& g : groups_) {
            parts.push_back(std::move(g));
            g = aggregation::flat_groups<Key>{results_->size()};
        }
        return aggregation::flat_parts_variant{std::in_place_type<std::vector<aggregation::flat_groups<Key>>>,
                                               std::move(parts)};
    }

private:
    // Keys whose ranges the parts hold: of one fixed-width value (an int64,
    // a double or a time), whose bounds are copied and own no bytes.
    static constexpr bool ranged_keys = std::is_same_v<Key, int64_group_key> || std::is_same_v<Key, double_group_key> ||
                                        std::is_same_v<Key, timestamp_group_key>;

    // The bounds of the parts' key ranges from keys sampled evenly from the
    // first column of a reply (the nodes' groups are much alike): part p
    // then holds the keys from bound p - 1 on, below bound p. A reply of
    // few groups leaves the parts split by hash.
    void place_bounds(const std::vector<flat_reply_column>& columns)
    {
        if constexpr (ranged_keys) {
            constexpr std::size_t least_keys = 4 * part_count;
            if (columns.empty()) return;
            const flat_reply_column& front = columns.front();
            std::vector<Key> samples;
            if (front.keys_in_place) {
                // Sampled by the read already.
                const auto* kept = std::get_if<std::vector<Key>>(&front.key_samples);
                if (kept == nullptr || front.group_count < least_keys || kept->size() < part_count) return;
                samples = *kept;
            } else {
                // Sampled as the read samples keys it leaves in place.
                const auto* keys = std::get_if<std::vector<Key>>(&front.keys);
                if (keys == nullptr || keys->size() < least_keys) return;
                const std::uint64_t step = flat_key_sample_step(keys->size());
                samples.reserve(keys->size() / step + 1);
                for (std::uint64_t j = 0, at = 0; (at = flat_key_sample_at(j, step)) < keys->size(); ++j)
                    samples.push_back((*keys)[at]);
            }
            const less_key less;
            std::sort(samples.begin(), samples.end(), less);
            for (std::size_t p = 1; p < part_count; ++p) bounds_[p - 1] = samples[p * samples.size() / part_count];
            by_range_ = true;
            if constexpr (std::is_same_v<Key, int64_group_key>) {
                // Bounds of one time (every GROUP BY without time buckets):
                // a key of that time is placed by its value alone.
                one_time_ = std::all_of(bounds_.begin(), bounds_.end(),
                                        [&](const Key& b) { return b.bucket == bounds_.front().bucket; });
                for (std::size_t b = 0; b < bounds_.size(); ++b) bound_values_[b] = bounds_[b].value;
            }
        } else {
            (void)columns;
        }
    }

    // The part of a key (of hash `hash`).
    [[nodiscard]] std::size_t part_of(const Key& key, std::uint64_t hash) const noexcept
    {
        if constexpr (ranged_keys) {
            if (by_range_) {
                // The count of bounds not above the key (upper_bound's
                // place), in halving steps without a branch to mispredict:
                // the keys of a reply come in no order of their values.
                static_assert(part_count == 32);
                const auto place = [](const auto& not_below) {
                    std::size_t p = 0;
                    for (std::size_t step = part_count / 2; step != 0; step /= 2)
                        p += step & (std::size_t{0} - static_cast<std::size_t>(not_below(p + step - 1)));
                    return p;
                };
                if constexpr (std::is_same_v<Key, int64_group_key>)
                    if (one_time_ && key.bucket == bounds_.front().bucket)
                        return place([&](std::size_t b) { return key.value >= bound_values_[b]; });
                const less_key less;
                return place([&](std::size_t b) { return !less(key, bounds_[b]); });
            }
        }
        return hash & (part_count - 1);
    }

    // One block of a run read and spread over the parts: its rows in part
    // order (each part's in the reply's order), with their keys and hashes.
    struct block {
        // For `columns` columns, blocks of `size` rows at most.
        block(std::size_t columns, std::size_t size)
            : states(size * columns),
              keys(size),
              hashes(size),
              rows(size),
              groups(size),
              row_hashes(size),
              row_parts(size),
              row_keys(size)
        {}
        std::vector<aggregation::group_state> states; // row r's of column c at r * columns + c
        std::vector<Key> keys;
        std::vector<std::uint64_t> hashes;
        std::vector<std::uint32_t> rows;
        std::vector<std::uint32_t> groups;
        std::vector<std::uint64_t> row_hashes; // in row order
        std::vector<std::uint8_t> row_parts;   // in row order
        std::vector<Key> row_keys;             // in row order, keys read in place
        std::array<std::uint32_t, part_count + 1> starts{};
    };

    void merge_run(run_keys<Key> keys, std::span<column_cursor> run, std::uint32_t reply)
    {
        for (const column_cursor& c : run)
            if (c.states.left() != keys.count) throw_internal_error("states without groups");
        if (run.empty() || keys.count == 0) return;
        if (merges_in_chunks(keys.count, run)) {
            run_jobs_((keys.count + flat_chunk_groups - 1) / flat_chunk_groups,
                      [&](std::size_t chunk) { merge_chunk(keys, run, reply, chunk); });
            return;
        }
        // A small reply makes room for its own groups alone.
        block b{run.size(), std::min(block_rows, keys.count)};
        network::deadline_check deadline;
        for (std::size_t begin = 0; begin < keys.count; begin += block_rows) {
            const std::size_t rows = std::min(block_rows, keys.count - begin);
            deadline.step(rows);
            read_block(keys.sub(begin, rows), run, b);
            merge_block(b, run, reply, keys.count);
        }
    }

    // Whether a run merges as jobs of a chunk of its groups each, several at
    // once: where replies merge at the same time (each marked by its bit),
    // the groups are many, and no two of them are one group in any column
    // (else of a group's two states the first must come first), each
    // column's chunks placed as it was read.
    [[nodiscard]] bool merges_in_chunks(std::size_t groups, std::span<const column_cursor> run) const noexcept
    {
        if (!run_jobs_ || !marked_ || groups <= flat_chunk_groups) return false;
        const std::size_t chunks = (groups + flat_chunk_groups - 1) / flat_chunk_groups;
        return std::all_of(run.begin(), run.end(), [&](const column_cursor& c) {
            return c.column != nullptr && c.column->distinct_keys && c.column->group_count == groups &&
                   c.column->chunk_starts.size() == chunks;
        });
    }

    // Chunk `chunk` of a run's groups merged, a block at a time.
    void merge_chunk(run_keys<Key> keys, std::span<const column_cursor> run, std::uint32_t reply, std::size_t chunk)
    {
        const std::size_t begin = chunk * flat_chunk_groups;
        const std::size_t rows = std::min(flat_chunk_groups, keys.count - begin);
        std::vector<column_cursor> cursors(run.begin(), run.end());
        for (column_cursor& c : cursors) {
            c.states = flat_state_cursor{*c.column, kind_, chunk};
            if (c.states.left() != rows) throw_internal_error("states without groups");
        }
        block b{cursors.size(), std::min(block_rows, rows)};
        network::deadline_check deadline;
        for (std::size_t at = 0; at < rows; at += block_rows) {
            const std::size_t n = std::min(block_rows, rows - at);
            deadline.step(n);
            read_block(keys.sub(begin + at, n), cursors, b);
            merge_block(b, cursors, reply, keys.count);
        }
    }

    void read_block(run_keys<Key> run_keys, std::span<column_cursor> run, block& b) const
    {
        const std::span<const Key> keys =
            run_keys.in_place ? read_keyed_states(run_keys.count, run, b) : read_states(run_keys.list, run, b);
        std::array<std::uint32_t, part_count> counts{};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            b.row_hashes[i] = aggregation::flat_groups<Key>::hash_of(keys[i]);
            b.row_parts[i] = static_cast<std::uint8_t>(part_of(keys[i], b.row_hashes[i]));
            ++counts[b.row_parts[i]];
        }
        b.starts[0] = 0;
        for (std::size_t p = 0; p < part_count; ++p) b.starts[p + 1] = b.starts[p] + counts[p];
        std::array<std::uint32_t, part_count> at{};
        std::copy_n(b.starts.begin(), part_count, at.begin());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::uint32_t to = at[b.row_parts[i]]++;
            b.rows[to] = static_cast<std::uint32_t>(i);
            b.keys[to] = keys[i];
            b.hashes[to] = b.row_hashes[i];
        }
    }

    // The states of a block's rows (of keys kept by the read) into the block.
    [[nodiscard]] static std::span<const Key> read_states(std::span<const Key> keys, std::span<column_cursor> run,
                                                          block& b)
    {
        const std::size_t columns = run.size();
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t c = 0; c < columns; ++c)
                if (const ser::error_code ec = run[c].states.next(b.states[i * columns + c]))
                    throw boost::system::system_error{ec};
        return keys;
    }

    // The same with the keys read in place, the first column's: the keys
    // of the columns that share them are compared with them (their hash
    // only said so).
    [[nodiscard]] static std::span<const Key> read_keyed_states(std::size_t rows, std::span<column_cursor> run,
                                                                block& b)
    {
        if constexpr (keys_stay_in_place<Key>) {
            const std::size_t columns = run.size();
            for (std::size_t i = 0; i < rows; ++i) {
                Key& key = b.row_keys[i];
                if (const ser::error_code ec = run[0].states.next_keyed(key, b.states[i * columns], run[0].times))
                    throw boost::system::system_error{ec};
                for (std::size_t c = 1; c < columns; ++c) {
                    Key same{};
                    if (const ser::error_code ec =
                            run[c].states.next_keyed(same, b.states[i * columns + c], run[c].times))
                        throw boost::system::system_error{ec};
                    if (!same_group_key(same, key))
                        throw boost::system::system_error{ser::error_code{ser::error::inconsistent_result}};
                }
            }
            return {b.row_keys.data(), rows};
        } else {
            (void)run;
            (void)b;
            if (rows != 0) throw_internal_error("keys read in place of another kind");
            return {};
        }
    }

    // The block's rows merged part by part: the parts free now first, from
    // a place of the reply's own, so that replies merged at once rarely
    // want one part; once none of those left is free, the next one is
    // waited for.
    void merge_block(block& b, std::span<const column_cursor> run, std::uint32_t reply, std::size_t reply_groups)
    {
        std::uint64_t left = 0;
        for (std::size_t p = 0; p < part_count; ++p)
            if (b.starts[p + 1] != b.starts[p]) left |= std::uint64_t{1} << p;
        const std::size_t from = (std::size_t{reply} * 11) % part_count;
        while (left != 0) {
            bool merged = false;
            for (std::size_t k = 0; k < part_count; ++k) {
                const std::size_t p = (from + k) % part_count;
                if ((left >> p & 1) == 0) continue;
                std::unique_lock held{locks_[p], std::try_to_lock};
                if (!held.owns_lock()) continue;
                merge_part(p, b, run, reply, reply_groups);
                left &= ~(std::uint64_t{1} << p);
                merged = true;
            }
            if (merged || left == 0) continue;
            std::size_t p = from;
            while ((left >> p & 1) == 0) p = (p + 1) % part_count;
            const std::lock_guard held{locks_[p]};
            merge_part(p, b, run, reply, reply_groups);
            left &= ~(std::uint64_t{1} << p);
        }
    }

    // Part p's rows of the block merged into it, under its lock.
    void merge_part(std::size_t p, block& b, std::span<const column_cursor> run, std::uint32_t reply,
                    std::size_t reply_groups)
    {
        aggregation::flat_groups<Key>& groups = groups_[p];
        if (!reserved_[p]) {
            // The part's share of the first reply's groups: of every node's
            // for the keys and states (room never written is never
            // touched), of this one's for the index (whose slots are).
            reserved_[p] = true;
            const std::size_t share = reply_groups / part_count + reply_groups / (part_count * 8) + 16;
            if (share <= std::numeric_limits<std::uint32_t>::max() / expected_) groups.reserve(share * expected_);
            groups.reserve_index(share);
        }
        const std::size_t begin = b.starts[p];
        const std::size_t size = b.starts[p + 1] - begin;
        const std::span<std::uint32_t> ids{b.groups.data() + begin, size};
        groups.find_or_add(std::span<const Key>{b.keys.data() + begin, size},
                           std::span<const std::uint64_t>{b.hashes.data() + begin, size}, ids);
        const std::size_t columns = run.size();
        // The groups of a reply come in the node's order, not the table's:
        // the states of the groups a few rows on are asked for ahead.
        constexpr std::size_t ahead = 8;
        for (std::size_t j = 0; j < size; ++j) {
            if (j + ahead < size) groups.prefetch(ids[j + ahead]);
            aggregation::group_state* states = b.states.data() + std::size_t{b.rows[begin + j]} * columns;
            for (std::size_t c = 0; c < columns; ++c) {
                if (marked_)
                    groups.merge_one_marked(run[c].code, run[c].aggregation, ids[j], states[c],
                                            std::uint32_t{1} << reply);
                else
                    groups.merge_one(run[c].code, run[c].aggregation, ids[j], states[c], reply);
            }
        }
    }

    // The replies marked in a state's stamp as bits, when there are no more.
    static constexpr std::uint32_t marks = 32;

    const std::vector<merged_aggregate>* results_;
    std::uint8_t kind_;
    std::size_t expected_;
    // Runs a large reply's chunks as jobs (none: each reply on its own
    // thread alone).
    merge_jobs run_jobs_;
    // Replies merge at once, each marked by its bit; else one by one under
    // serial_, each numbered.
    bool marked_ = expected_ <= marks;
    std::mutex serial_;
    std::vector<std::size_t> codes_;
    std::atomic<std::uint32_t> replies_{0};
    std::array<std::mutex, part_count> locks_;
    // Part p's groups and whether room was made in it, under locks_[p].
    std::array<aggregation::flat_groups<Key>, part_count> groups_;
    std::array<bool, part_count> reserved_{};
    using less_key = typename aggregation::map_of_key<Key>::key_compare;
    // Placed once, before any reply merges (then only read).
    std::once_flag bounds_placed_;
    bool by_range_ = false;
    std::array<Key, part_count - 1> bounds_{};
    // Int64 bounds all of one time, and their values.
    bool one_time_ = false;
    std::array<std::int64_t, part_count - 1> bound_values_{};
};

} // namespace

std::shared_ptr<flat_reply_merge::parts> make_flat_reply_parts(const std::vector<merged_aggregate>& results,
                                                               std::uint8_t kind, std::size_t replies,
                                                               merge_jobs run_jobs)
{
    replies = std::max<std::size_t>(replies, 1);
    return with_group_key(group_key_kind_of(kind).value_or(group_key_kind::bucket),
                          [&]<typename Key>(std::type_identity<Key>) -> std::shared_ptr<flat_reply_merge::parts> {
                              return std::make_shared<split_groups<Key>>(results, kind, replies, std::move(run_jobs));
                          });
}

} // namespace zdr::query::aggregated_select_detail
