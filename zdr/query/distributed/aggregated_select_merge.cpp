#include "zdr/query/distributed/aggregated_select_merge.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/aggregation/merge/flat_groups.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/query/distributed/flat_reply_parts.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::aggregated_select_detail {

namespace {

// An empty map of key kind `kind` (an unknown one: the bucket kind).
[[nodiscard]] group_map_variant empty_group_map(std::uint8_t kind)
{
    return with_group_key(group_key_kind_of(kind).value_or(group_key_kind::bucket),
                          []<typename Key>(std::type_identity<Key>) {
                              return group_map_variant{std::in_place_type<aggregation::map_of_key<Key>>};
                          });
}

// The groups of a table's maps from which its aggregations merge as jobs.
constexpr std::size_t jobs_from_groups = 16384;

void merge_maps(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                const merge_jobs& run_jobs)
{
    // Each aggregation reads its own column of every reply and writes its
    // own result alone.
    const auto merge_one = [&](std::size_t a) {
        merged_aggregate& result = table.results[a];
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
    };
    // A few groups merge sooner on this thread than jobs start elsewhere.
    std::size_t groups = 0;
    for (const node_reply& r : replies)
        for (const aggregate_map_column& column : r.columns)
            groups += std::visit([](const auto& map) { return map.size(); }, column.groups);
    if (run_jobs && table.results.size() > 1 && groups >= jobs_from_groups) {
        run_jobs(table.results.size(), merge_one);
        return;
    }
    for (std::size_t a = 0; a < table.results.size(); ++a) merge_one(a);
}

// The replies' flat columns merged into one table in arrival order: a
// reply's first column finds (or adds) the group of each of its keys, a
// column that shares its keys takes the same groups, and each column's
// states merge into its aggregation's array by group. A run of columns over
// the first column's groups is merged group by group, in one pass.
template <typename Key>
void merge_flat_replies(std::vector<merged_aggregate>& results, std::vector<node_reply>& replies,
                        aggregation::flat_groups<Key>& groups)
{
    using column_states = typename aggregation::flat_groups<Key>::reply_column;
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
            if (a == results.size()) throw_internal_error("a reply column nobody asked for");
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

void merge_flat(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                flat_reply_merge* merged)
{
    // Filed as values, the groups stay in the parts they were merged in:
    // the filing reads them there.
    if (how.values && merged != nullptr) {
        for (merged_aggregate& r : table.results) r.groups = empty_group_map(how.kind);
        table.flat = std::make_shared<aggregation::flat_parts_variant>(merged->take_parts());
        return;
    }
    aggregation::flat_groups_variant flat =
        merged != nullptr ? merged->take_groups() : aggregation::make_flat_groups(how.kind, table.results.size());
    std::visit(
        [&](auto& groups) {
            using Key = typename std::decay_t<decltype(groups)>::key_type;
            using Map = aggregation::map_of_key<Key>;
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
    if (how.values)
        table.flat = std::make_shared<aggregation::flat_parts_variant>(std::visit(
            [](auto& groups) {
                using Groups = std::decay_t<decltype(groups)>;
                std::vector<Groups> parts;
                parts.push_back(std::move(groups));
                return aggregation::flat_parts_variant{std::in_place_type<std::vector<Groups>>, std::move(parts)};
            },
            flat));
}

} // namespace

const std::uint8_t* keep_bytes(std::deque<std::string>& storage, const std::string& bytes)
{
    if (bytes.empty()) return nullptr;
    storage.push_back(bytes);
    return reinterpret_cast<const std::uint8_t*>(storage.back().data());
}

flat_reply_merge::flat_reply_merge(const std::vector<merged_aggregate>& results, std::uint8_t kind, std::size_t replies,
                                   merge_jobs run_jobs)
    : parts_{make_flat_reply_parts(results, kind, replies, std::move(run_jobs))}
{}

void flat_reply_merge::add(node_reply& reply)
{
    parts_->add(reply);
    std::vector<flat_reply_column>{}.swap(reply.flat);
}

aggregation::flat_groups_variant flat_reply_merge::take_groups() { return parts_->take(); }

aggregation::flat_parts_variant flat_reply_merge::take_parts() { return parts_->take_parts(); }

void merge_table(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                 flat_reply_merge* merged, const merge_jobs& run_jobs)
{
    for (node_reply& r : replies) {
        table.point_count += r.points;
        // The merged groups keep pointing at the replies' key bytes.
        if (r.key_storage && !r.key_storage->empty()) table.reply_key_storage.push_back(std::move(r.key_storage));
    }
    if (how.flat)
        merge_flat(table, how, replies, merged);
    else
        merge_maps(table, how, replies, run_jobs);
}

} // namespace zdr::query::aggregated_select_detail
