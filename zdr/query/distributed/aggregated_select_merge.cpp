#include "zdr/query/distributed/aggregated_select_merge.hpp"

#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/system/system_error.hpp>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/network/call_deadline.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

namespace ser = serialization;

[[nodiscard]] group_map_variant empty_group_map(std::uint8_t kind)
{
    switch (kind) {
    case 1: return group_map_variant{std::in_place_index<1>};
    case 2: return group_map_variant{std::in_place_index<2>};
    case 3: return group_map_variant{std::in_place_index<3>};
    case 4: return group_map_variant{std::in_place_index<4>};
    case 5: return group_map_variant{std::in_place_index<5>};
    default: return group_map_variant{};
    }
}

[[nodiscard]] bool same_aggregation(const aggregated_column_key& a, const aggregated_column_key& b) noexcept
{
    return a.aggregation == b.aggregation && a.column.column_name == b.column.column_name;
}

void merge_maps(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies)
{
    for (merged_aggregate& result : table.results) {
        const aggregation_kernel_tag code = aggregation_kernel_code(result.key.aggregation);
        std::vector<group_map_variant> maps;
        maps.reserve(replies.size());
        for (node_reply& r : replies) {
            for (aggregate_map_column& column : r.columns) {
                if (!same_aggregation(column.key, result.key)) continue;
                maps.push_back(std::move(column.groups));
                break;
            }
        }
        // As a binary tree of merges (n replies in ceil(log2 n) levels), in
        // one pass.
        aggregation::merge_group_map_tree(code, maps);
        if (maps.empty())
            result.groups = empty_group_map(how.kind);
        else
            result.groups = std::move(maps.front());
        // Without grouping a table has one group: whatever keys the nodes
        // gave their spans (the adjacency kinds one a shard), they are
        // joined in time order.
        if (!how.grouped) aggregation::fold_time_groups(code, result.groups);
    }
}

// The replies' flat columns merged into one table in arrival order: a
// reply's first column finds (or adds) the group of each of its keys, a
// column that shares its keys takes the same groups, and each column's
// states merge into its aggregation's array by group. A run of columns over
// the first column's groups is merged group by group, in one pass.
template <typename Key>
void merge_flat_replies(std::vector<merged_aggregate>& results, std::vector<node_reply>& replies,
                        flat_groups<Key>& groups)
{
    using column_states = typename flat_groups<Key>::reply_column;
    std::vector<std::size_t> codes;
    codes.reserve(results.size());
    for (const merged_aggregate& r : results) codes.push_back(aggregation_kernel_code(r.key.aggregation).index());
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> own;
    std::vector<column_states> run;
    for (std::size_t n = 0; n < replies.size(); ++n) {
        std::vector<flat_reply_column>& columns = replies[n].flat;
        const auto reply = static_cast<std::uint32_t>(n);
        run.clear();
        std::size_t run_begin = 0;
        // The run's states are the table's now: freed once merged.
        const auto flush = [&](std::size_t end) {
            if (run.empty()) return;
            groups.merge(run, first, reply);
            run.clear();
            for (std::size_t c = run_begin; c < end; ++c)
                std::vector<aggregation::group_state>{}.swap(columns[c].states);
        };
        for (std::size_t c = 0; c < columns.size(); ++c) {
            flat_reply_column& column = columns[c];
            std::size_t a = 0;
            while (a < results.size() && !same_aggregation(results[a].key, column.key)) ++a;
            // The reply checks keep only the columns asked, of the table's
            // key kind: anything else is a fault of this client.
            if (a == results.size()) throw std::invalid_argument{"a reply column nobody asked for"};
            if (c == 0) {
                groups.find_or_add(std::get<std::vector<Key>>(column.keys), first);
                run_begin = 0;
            }
            if (c == 0 || column.shares_keys) {
                if (run.empty()) run_begin = c;
                run.push_back({codes[a], a, column.states});
                continue;
            }
            flush(c);
            groups.find_or_add(std::get<std::vector<Key>>(column.keys), own);
            groups.merge(codes[a], a, own, column.states, reply);
            std::vector<aggregation::group_state>{}.swap(column.states);
        }
        flush(columns.size());
    }
}

// The states of a run of reply columns over the same groups `ids`, read
// from their answer in place and merged group by group.
struct column_cursor {
    flat_state_cursor states;
    std::size_t code = 0;
    std::size_t aggregation = 0;
};

template <typename Key>
void merge_cursors(flat_groups<Key>& groups, std::span<column_cursor> run, std::span<const std::uint32_t> ids,
                   std::uint32_t reply)
{
    for (const column_cursor& c : run)
        if (c.states.left() != ids.size()) throw std::invalid_argument{"states without groups"};
    aggregation::group_state state;
    // The groups of a reply come in the node's order, not the table's: the
    // states of the groups a few rows on are asked for ahead.
    constexpr std::size_t ahead = 8;
    network::deadline_check deadline;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        deadline.step();
        if (i + ahead < ids.size()) groups.prefetch(ids[i + ahead]);
        for (column_cursor& c : run) {
            if (const ser::error_code ec = c.states.next(state)) throw boost::system::system_error{ec};
            groups.merge_one(c.code, c.aggregation, ids[i], state, reply);
        }
    }
}

// A reply's columns read in place merged as merge_flat_replies merges
// those read with their states.
template <typename Key>
void merge_reply_in_place(const std::vector<merged_aggregate>& results, const std::vector<std::size_t>& codes,
                          std::uint8_t kind, std::vector<flat_reply_column>& columns, flat_groups<Key>& groups,
                          std::uint32_t reply)
{
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> own;
    std::vector<column_cursor> run;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        flat_reply_column& column = columns[c];
        std::size_t a = 0;
        while (a < results.size() && !same_aggregation(results[a].key, column.key)) ++a;
        if (a == results.size()) throw std::invalid_argument{"a reply column nobody asked for"};
        if (c == 0) groups.find_or_add(std::get<std::vector<Key>>(column.keys), first);
        const column_cursor cursor{flat_state_cursor{column, kind}, codes[a], a};
        if (c == 0 || column.shares_keys) {
            run.push_back(cursor);
            continue;
        }
        merge_cursors(groups, std::span<column_cursor>{run}, first, reply);
        run.clear();
        groups.find_or_add(std::get<std::vector<Key>>(column.keys), own);
        column_cursor alone = cursor;
        merge_cursors(groups, std::span<column_cursor>{&alone, 1}, own, reply);
    }
    merge_cursors(groups, std::span<column_cursor>{run}, first, reply);
}

void merge_flat(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                flat_reply_merge* merged)
{
    flat_groups_variant flat =
        merged != nullptr ? std::move(merged->groups()) : make_flat_groups(how.kind, table.results.size());
    std::visit(
        [&](auto& groups) {
            using Key = typename std::decay_t<decltype(groups)>::key_type;
            using Map = map_of_key<Key>;
            if (merged == nullptr) merge_flat_replies(table.results, replies, groups);
            if (how.values) {
                for (merged_aggregate& r : table.results) r.groups = group_map_variant{std::in_place_type<Map>};
                return;
            }
            std::vector<Map> maps = groups.take_sorted_maps();
            for (std::size_t a = 0; a < table.results.size(); ++a)
                table.results[a].groups = group_map_variant{std::in_place_type<Map>, std::move(maps[a])};
        },
        flat);
    if (how.values) table.flat = std::make_shared<flat_groups_variant>(std::move(flat));
}

} // namespace

const std::uint8_t* keep_bytes(std::deque<std::string>& storage, const std::string& bytes)
{
    if (bytes.empty()) return nullptr;
    storage.push_back(bytes);
    return reinterpret_cast<const std::uint8_t*>(storage.back().data());
}

flat_reply_merge::flat_reply_merge(const std::vector<merged_aggregate>& results, std::uint8_t kind, std::size_t replies)
    : results_{&results}, kind_{kind}, groups_{make_flat_groups(kind, results.size())}, expected_{replies}
{
    codes_.reserve(results.size());
    for (const merged_aggregate& r : results) codes_.push_back(aggregation_kernel_code(r.key.aggregation).index());
}

void flat_reply_merge::add(node_reply& reply)
{
    const std::uint32_t n = replies_++;
    std::visit(
        [&](auto& groups) {
            // Room for as many groups as the first reply has from every
            // node: nodes that hold groups of their own add them without
            // moving the table, and room shared keys leave is never written.
            if (n == 0 && !reply.flat.empty() && expected_ > 1) {
                const std::uint64_t first = reply.flat.front().group_count;
                if (first <= std::numeric_limits<std::uint32_t>::max() / expected_)
                    groups.reserve(static_cast<std::size_t>(first * expected_));
            }
            merge_reply_in_place(*results_, codes_, kind_, reply.flat, groups, n);
        },
        groups_);
    std::vector<flat_reply_column>{}.swap(reply.flat);
}

void merge_table(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                 flat_reply_merge* merged)
{
    for (node_reply& r : replies) {
        table.point_count += r.points;
        // The merged groups keep pointing at the replies' key bytes.
        if (r.key_storage && !r.key_storage->empty()) table.reply_key_storage.push_back(std::move(r.key_storage));
    }
    if (how.flat)
        merge_flat(table, how, replies, merged);
    else
        merge_maps(table, how, replies);
}

} // namespace zdr::query::aggregated_select_detail
