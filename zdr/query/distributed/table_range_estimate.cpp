#include "zdr/query/distributed/table_range_estimate.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_prefetch.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;

constexpr std::uint64_t range_parameter = 3'600'000;
constexpr zdr::timespec largest_time{std::numeric_limits<std::int64_t>::max(), 999'999'999};

[[nodiscard]] bool all_zero(const zdr::timespec& t) noexcept { return t.tv_sec == 0 && t.tv_nsec == 0; }

struct request_target {
    std::size_t table = 0;
    bool range_select = false;
};

struct estimate_state {
    client::node_trace* trace = nullptr;
    std::vector<std::string> names; // by table index
    boost::unordered_flat_map<std::uint64_t, request_target> targets;
    std::mutex lock;
    std::vector<table_range> ranges; // by table index
};

// The one timestamp of a time-only group map, when the node reported one.
[[nodiscard]] std::optional<zdr::timespec> single_time(const partial_aggregate_map& map,
                                                       const aggregated_column_key& key)
{
    const aggregated_groups* g = find_aggregate(map, key);
    if (!g || g->kind != 0 || g->groups.size() != 1) return std::nullopt;
    const auto* point = std::get_if<aggregation::alt::timestamp_point>(&g->groups.front().result);
    if (!point) return std::nullopt;
    return point->value;
}

[[nodiscard]] aggregated_column_key timestamp_key(zdr::aggregation_type kind)
{
    return {kind, identifier{"$timestamp"}};
}

// The span [first, last + 1 ns) a node's range select reports: first and
// last of `$timestamp` each as one time-only group holding a point; nothing
// when either is missing or both are null, or both zero.
[[nodiscard]] std::optional<table_range> reported_range(const partial_aggregate_map& map)
{
    if (map.size() < 2) return std::nullopt;
    const auto first = single_time(map, timestamp_key(zdr::aggregation_type::first));
    const auto last = single_time(map, timestamp_key(zdr::aggregation_type::last));
    if (!first || !last) return std::nullopt;
    zdr::timespec end = *last;
    if (!zdr::is_null(end) && end != largest_time) {
        // One nanosecond after the last row.
        if (++end.tv_nsec == 1'000'000'000) {
            end.tv_nsec = 0;
            ++end.tv_sec;
        }
    }
    if ((zdr::is_null(*first) && zdr::is_null(end)) || (all_zero(*first) && all_zero(end))) return std::nullopt;
    table_range r;
    r.first = *first;
    r.end = end;
    return r;
}

struct estimate_steps {
    using state_type = estimate_state;
    struct target_type {
        estimate_state* state = nullptr;
        request_target request;
    };
    struct decoded {
        // A range select: the span the node reported, when it reported one.
        std::optional<table_range> range;
        // A shard list: the node's shard starts, ascending, each once.
        std::vector<std::int64_t> starts;
    };

    static std::optional<ser::error_code> failed(state_type&, const chord::chord_carrier_reply& reply)
    {
        return client::pass_over_missing_entries(reply);
    }
    static std::expected<target_type, ser::error_code> target(state_type& s, const chord::chord_carrier_reply& reply)
    {
        const auto found = client::client_id_target(s.targets, reply, "fetching tables range", s.names.size());
        if (!found) return std::unexpected{found.error()};
        return target_type{&s, *found};
    }
    static ser::error_code read(const target_type& t, ser::input_span& in, decoded& d)
    {
        if (!t.request.range_select) return query::read_shard_starts(in, d.starts);
        std::uint64_t points = 0;
        partial_aggregate_map map;
        if (const ser::error_code ec = read_counted_partial_aggregates(in, points, map)) return ec;
        d.range = reported_range(map);
        return {};
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& d)
    {
        table_range& r = t.state->ranges[t.request.table];
        if (d.range) {
            if (r.first == r.end) {
                r.first = d.range->first;
                r.end = d.range->end;
            } else {
                if (d.range->first < r.first) r.first = d.range->first;
                if (r.end < d.range->end) r.end = d.range->end;
            }
        }
        if (d.starts.empty()) return;
        std::vector<std::int64_t>& held = r.shard_starts;
        std::vector<std::int64_t> merged;
        merged.reserve(held.size() + d.starts.size());
        std::set_union(held.begin(), held.end(), d.starts.begin(), d.starts.end(), std::back_inserter(merged));
        held = std::move(merged);
    }
};

[[nodiscard]] query::select_output range_output(zdr::aggregation_type kind, std::uint64_t index)
{
    query::select_output o;
    o.aggregation.type = kind;
    o.aggregation.column = identifier{"$timestamp"};
    o.first = index;
    o.second = range_parameter;
    o.column.type = 3;
    o.column.field = static_cast<std::uint64_t>(-1);
    return o;
}

// The symbol tables of the listed tables' symbol columns, each once.
[[nodiscard]] std::vector<std::string> symbol_tables_of(const std::vector<listed_table>& tables)
{
    std::vector<std::string> out;
    for (const listed_table& t : tables) {
        if (!t.columns) continue;
        for (const auto& [name, column] : t.columns->columns)
            if (column.type == client::column_types::symbol && column.symbol_table && !column.symbol_table->empty() &&
                std::find(out.begin(), out.end(), *column.symbol_table) == out.end())
                out.push_back(*column.symbol_table);
    }
    return out;
}

// One node request of the first and last `$timestamp` of the table, on every
// node, its ids marked as the table's range select.
[[nodiscard]] zdr_error_t add_range_select(client::routing::grouping_record& record, estimate_state& state,
                                           std::size_t index, const client::wire_name& name, const listed_table& t,
                                           std::span<const query::select_output> outputs,
                                           std::span<const client::time_range> all_time, std::uint64_t& client_id)
{
    static const table_columns no_columns;
    const table_columns_block block{name.wire(), t.columns ? *t.columns : no_columns};
    query::select_request_record select;
    select.table = block.block();
    select.ranges = all_time;
    select.conditions = {conditional_expression{true}, conditional_expression{true}, conditional_expression{true}};
    select.tail_byte = static_cast<std::uint8_t>(zdr::aggregation_type::none);
    select.column.type = 255;
    select.outputs = outputs;
    const std::uint64_t first_id = client_id;
    if (zdr_error_t e = client::add_to_every_node(record, query::build_select_request(select), client_id);
        e != zdr_e_ok)
        return e;
    for (std::uint64_t id = first_id; id < client_id; ++id) state.targets[id] = {index, true};
    return zdr_e_ok;
}

// One node request of the table's shard starts, on every node.
[[nodiscard]] zdr_error_t add_shard_list(client::routing::grouping_record& record, estimate_state& state,
                                         std::size_t index, const client::wire_name& name, std::uint64_t& client_id)
{
    const std::uint64_t first_id = client_id;
    if (zdr_error_t e = client::add_to_every_node(record, client::encode_table_shards_request(name.wire()), client_id);
        e != zdr_e_ok)
        return e;
    for (std::uint64_t id = first_id; id < client_id; ++id) state.targets[id] = {index, false};
    return zdr_e_ok;
}

// The learnt ranges by table name.
void store_ranges(estimate_state& state, table_range_map& ranges)
{
    ranges.clear();
    ranges.reserve(state.names.size());
    for (std::size_t i = 0; i < state.names.size(); ++i) {
        table_range& r = ranges[state.names[i]];
        if (r.shard_starts.empty() && r.first == r.end) {
            r = std::move(state.ranges[i]);
        } else {
            // The same table named twice: the union of what both learnt.
            const table_range& more = state.ranges[i];
            if (more.first != more.end) {
                if (more.first < r.first) r.first = more.first;
                if (r.end < more.end) r.end = more.end;
            }
            std::vector<std::int64_t> merged;
            std::set_union(r.shard_starts.begin(), r.shard_starts.end(), more.shard_starts.begin(),
                           more.shard_starts.end(), std::back_inserter(merged));
            r.shard_starts = std::move(merged);
        }
    }
}

} // namespace

zdr_error_t estimate_tables_range(client::handle& h, const std::vector<listed_table>& tables, table_range_map& ranges,
                                  const chord::ring_vector* statement_ring)
{
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, statement_ring, record); e != zdr_e_ok) return e;
    // The statement's read needs the versions of its tables' symbol tables
    // before it resolves a code: asked beside the estimate, on the loop,
    // which sends them while this thread builds the estimate's requests.
    client::symbol_versions_ahead versions{h, symbol_tables_of(tables)};
    estimate_state state;
    state.trace = &h.trace();

    const query::select_output outputs[] = {range_output(zdr::aggregation_type::first, 0),
                                            range_output(zdr::aggregation_type::last, 1)};
    const client::time_range all_time[] = {{default_time_range.begin, default_time_range.end}};
    std::uint64_t client_id = 0;
    for (const listed_table& t : tables) {
        const client::wire_name name{t.table.name};
        if (!name.text.empty() && name.text.front() == '$') continue;
        const std::size_t index = state.names.size();
        state.names.push_back(name.text);
        if (zdr_error_t e = add_range_select(*record, state, index, name, t, outputs, all_time, client_id);
            e != zdr_e_ok)
            return e;
        if (zdr_error_t e = add_shard_list(*record, state, index, name, client_id); e != zdr_e_ok) return e;
    }
    if (state.names.empty()) return zdr_e_ok;
    state.ranges.resize(state.names.size());

    client::routing::error_code ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch_itself<client::reply_policy<estimate_steps>>(h, *record, state);
    // A failed round gives them up: a node that did not answer in time
    // would hold the statement for a second time-out.
    if (!ec) versions.finish();
    const zdr_error_t code = client::batch_result(h, ec);
    // The estimate is advisory, but a node that did not answer in time has
    // used up the statement's time-out: the statement ends with it.
    if (code == zdr_e_timeout) return code;
    if (is_failure(code)) {
        log::detail::log_message(log::level::error, "could not estimate the table range, performance might suffer: {}",
                                 zdr::api_error_message(code));
        return zdr_e_ok;
    }
    store_ranges(state, ranges);
    return zdr_e_ok;
}

} // namespace zdr::query
