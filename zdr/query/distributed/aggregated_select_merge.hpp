// The replies of an aggregated read (aggregated_select.hpp) as they are
// kept, and their merge into the read's groups once every node answered.
//
// Two roads, by what the statement groups by:
//   time buckets, or no GROUP BY column: each reply's columns are sorted
//     group maps (group_maps.hpp), merged per aggregation as a binary tree
//     (level L merges reply i + L into reply i), group by group;
//   GROUP BY columns without time buckets: each reply's columns are flat
//     lists of keys and states (read_counted_flat_aggregates), merged as
//     they arrive into one flat table (flat_groups.hpp) by group index
//     (several replies at once, flat_reply_merge below),
//     then filed as sorted maps in which every aggregation has every group,
//     or handed over as the table itself where the statement files its
//     groups as values alone (group_filing::flat_values).
// Both give each aggregation the groups in key order with the same states:
// a group one aggregation had no state for holds the empty state, which is
// filed as a missing group is.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zdr/query/aggregated_reads.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"

namespace zdr::query::aggregated_select_detail {

struct node_reply {
    std::uint64_t points = 0;
    // The columns read as group maps (time buckets, or no GROUP BY column).
    std::vector<aggregate_map_column> columns;
    // The columns read flat (GROUP BY columns without time buckets).
    std::vector<flat_reply_column> flat;
    // The bytes of the string and packed keys of the columns, where they
    // stay while the reply moves.
    std::unique_ptr<std::deque<std::string>> key_storage = std::make_unique<std::deque<std::string>>();
    // Why the reply is refused, when it is.
    std::string refusal;
};

// Whether the replies of a table grouped by key kind `kind` (0: time
// buckets only) under time buckets `timed` are read flat.
[[nodiscard]] constexpr bool reads_flat(std::uint8_t kind, bool timed) noexcept
{
    return kind != code_of(group_key_kind::bucket) && !timed;
}

// The bytes kept in `storage`; null for none.
[[nodiscard]] const std::uint8_t* keep_bytes(std::deque<std::string>& storage, const std::string& bytes);

// Every reply of one table merged per aggregation into `table.results`
// (the replies' key bytes move into the table's reply key storage), from
// their flat columns when `flat` (reads_flat), else from their maps. With
// `grouped` false (no time buckets, no GROUP BY column) each aggregation's
// groups are then folded in time order into one. Past the call's deadline
// it throws the time-out.
// With `values` (flat only) the merged flat table itself becomes
// `table.flat` (group_filing::flat_values), as the parts it was merged in,
// the results' maps left empty.
struct table_merge {
    std::uint8_t kind = 0;
    bool grouped = false;
    bool flat = false;
    bool values = false;
};
//
// With `merged` the replies' flat columns were merged already, as they
// arrived (flat_reply_merge below): its table stands for them.
//
// `run_jobs(count, job)` runs job(0) .. job(count - 1), perhaps several at
// once, and returns when all are done (a job's exception comes out): the
// aggregations' maps merge as jobs of their own.
class flat_reply_merge;
using merge_jobs = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;
void merge_table(aggregated_table_read& table, const table_merge& how, std::vector<node_reply>& replies,
                 flat_reply_merge* merged = nullptr, const merge_jobs& run_jobs = {});

// One table's flat replies merged as they arrive, each reply's states read
// from the bytes of its answer (read with flat_states::in_place, the bytes
// still held) straight into the table: no reply's states are held beside
// the table. The table is split by key hash into parts of their own lock,
// so that the replies of several nodes merge at the same time, each on the
// thread that received it: a reply is merged a block of groups at a time,
// part by part, the parts another reply holds passed over until they are
// free. Of one group, the replies merge one after another (in the order
// they reach that group's part), each reply's first state of a group kept.
// Past the call's deadline a merge throws the time-out.
class flat_reply_merge {
public:
    // For the aggregations of `results` (which outlive it), keys of kind
    // `kind` (1 to 5), from up to `replies` replies: the first one's groups
    // times that many are made room for, as the nodes may hold groups of
    // their own. With `run_jobs`, a large reply whose keys are told apart
    // as it is read merges in chunks of its groups run as jobs, so that
    // threads done with their own replies help with the others.
    flat_reply_merge(const std::vector<merged_aggregate>& results, std::uint8_t kind, std::size_t replies = 1,
                     merge_jobs run_jobs = {});

    // The reply's flat columns merged, then dropped (they point into the
    // answer); its point count and key storage stay for merge_table. Safe to
    // call from several threads at once.
    void add(node_reply& reply);

    // The merged groups as one table, once every add() has returned; the
    // merge is left empty.
    [[nodiscard]] aggregation::flat_groups_variant take_groups();
    // The same as the parts they were merged in (no two hold one key).
    [[nodiscard]] aggregation::flat_parts_variant take_parts();

    class parts;

private:
    std::shared_ptr<parts> parts_;
};

} // namespace zdr::query::aggregated_select_detail
