/*
 * Asks every node for the `last` value of each used column in the window just before every time
 * range, and gathers the partial results per table and column. resolve_lookback puts all requests
 * of all ranges and tables into one grouping record, notes in the state which table each client id
 * stands for, then runs them as one batch. The reply loop works through lookback_steps: it finds
 * the reply's table, decodes the body into a value of its own and merges that into the shared
 * values through publish. The partial results are only collected here, not merged with one
 * another.
 */
#include "zdr/query/distributed/lookback.hpp"

#include <algorithm>
#include <expected>
#include <mutex>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

namespace ser = serialization;

// Lives on the stack of resolve_lookback for one batch. `targets` is filled before the batch
// starts and only looked up afterwards; `lock` is the mutex that goes with changes to `values`.
struct lookback_state {
    client::node_trace* trace = nullptr;
    const lookback_request* request = nullptr;
    boost::unordered_flat_map<std::uint64_t, std::size_t> targets; // client id -> table
    std::mutex lock;
    lookback_values* values = nullptr;
};

// Moves the results out of `map`, so the map is spent afterwards. Each reply adds at most one
// result per column: with three nodes holding data and two ranges, a column can end up with six.
[[nodiscard]] ser::error_code publish(lookback_state& s, const std::string& table, partial_aggregate_map& map)
{
    lookback_values::column_values& columns = s.values->tables[table];
    for (auto& [key, groups] : map) {
        if (groups.kind != 0) return ser::error::inconsistent_result;
        if (groups.groups.empty()) continue;
        aggregation::partial_result& result = groups.groups.front().result;
        if (result.index() == aggregation::alt::empty) continue;
        if (result.index() == aggregation::alt::invalid) return make_error_code(chord::error::internal);
        auto found = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == key; });
        // emplace_back may move the vector's storage, so the iterator is taken again from the end.
        if (found == columns.end()) {
            columns.emplace_back(key, std::vector<aggregation::partial_result>{});
            found = columns.end() - 1;
        }
        found->second.push_back(std::move(result));
    }
    return {};
}

struct lookback_steps {
    using state_type = lookback_state;
    using target_type = client::state_slot<lookback_state>;
    struct decoded {
        std::uint64_t points = 0;
        partial_aggregate_map map;
    };

    static std::optional<ser::error_code> failed(state_type&, const chord::chord_carrier_reply& reply)
    {
        return client::pass_over_missing_entries(reply);
    }
    static std::expected<target_type, ser::error_code> target(state_type& s, const chord::chord_carrier_reply& reply)
    {
        const auto table = client::client_id_target(s.targets, reply, "resolving lookback", s.request->tables.size());
        if (!table) return std::unexpected{table.error()};
        return target_type{&s, *table};
    }
    static ser::error_code read(const target_type&, ser::input_span& in, decoded& d)
    {
        return read_counted_partial_aggregates(in, d.points, d.map);
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    // The zero count is tested before publish, which looks the table up with operator[]; a node
    // without points thus never touches the table's entry.
    static ser::error_code merge(const target_type& t, decoded& d)
    {
        if (d.points == 0) return {};
        // The results are keyed by the bare table name, without a terminating zero.
        const std::string name{client::without_terminator(t.state->request->tables[t.slot].table.name)};
        return publish(*t.state, name, d.map);
    }
};

// `last` of every used column, each once, in the order first used.
[[nodiscard]] std::vector<query::select_output> last_outputs(const lookback_table& t)
{
    std::vector<query::select_output> out;
    for (const identifier& column : t.used) {
        // Columns used as a, b, a give two outputs: a with `first` 0 and b with `first` 1. The
        // comparison is on the whole identifier, not just the column name.
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const query::select_output& o) { return o.aggregation.column == column; });
        if (seen) continue;
        query::select_output o;
        o.aggregation.type = zdr::aggregation_type::last;
        o.aggregation.column = column;
        o.first = out.size();
        const auto found = t.columns.columns.find(column.column_name);
        // A column the table's column map does not know keeps the default type and index, and its
        // output is still sent.
        if (found != t.columns.columns.end()) {
            o.column.type = static_cast<std::uint8_t>(found->second.type);
            o.column.field = found->second.index;
            if (found->second.symbol_table) o.column.symbol_table = std::string_view{*found->second.symbol_table};
        }
        out.push_back(o);
    }
    return out;
}

} // namespace

zdr_error_t resolve_lookback(client::handle& h, const lookback_request& request, lookback_values& values,
                             const chord::ring_vector* statement_ring)
{
    // A zero duration makes every window empty, so no round is begun and `values` stays as it was.
    if (zdr::time::is_zero(request.duration)) return zdr_e_ok;
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, statement_ring, record); e != zdr_e_ok) return e;
    lookback_state state;
    state.trace = &h.trace();
    state.request = &request;
    state.values = &values;

    // The outputs depend on the table alone, so they are built once and used again for every
    // range.
    std::vector<std::vector<query::select_output>> outputs;
    outputs.reserve(request.tables.size());
    for (const lookback_table& t : request.tables) outputs.push_back(last_outputs(t));

    // Runs on through all ranges and tables, so an id is unique in the batch. With two tables,
    // three nodes and one id per node, ids 0 to 2 are table 0, 3 to 5 table 1, and 6 to 8 table 0
    // of the next range.
    std::uint64_t client_id = 0;
    for (const time::time_range& range : request.ranges) {
        zdr::timespec window_begin{};
        zdr::time::sub_interval(window_begin, range.first, request.duration);
        const time::time_range window[] = {{window_begin, range.first}};
        for (std::size_t i = 0; i < request.tables.size(); ++i) {
            const lookback_table& t = request.tables[i];
            const client::wire_name name{t.table.name};
            const table_columns_block block{name.wire(), t.columns};
            query::select_request_record select;
            select.table = block.block();
            select.ranges = window;
            select.conditions = {t.prewhere, t.where, conditional_expression{true}};
            select.tail_byte = static_cast<std::uint8_t>(zdr::aggregation_type::none);
            select.column.type = 255;
            select.outputs = outputs[i];
            const std::uint64_t first_id = client_id;
            if (const zdr_error_t e =
                    client::add_to_every_node(*record, query::build_select_request(select), client_id);
                e != zdr_e_ok)
                return e;
            // Only the table is noted, not the range: results of all windows go to the same column
            // lists.
            for (std::uint64_t id = first_id; id < client_id; ++id) state.targets[id] = i;
        }
    }
    // No ranges, no tables or no nodes reached: there is no reply to wait for.
    if (state.targets.empty()) return zdr_e_ok;
    client::routing::error_code ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch<client::reply_policy<lookback_steps>>(h, record, state);
    const zdr_error_t code = client::batch_result(h, ec);
    // Codes that are not failures are all reported as plain success.
    return is_failure(code) ? code : zdr_e_ok;
}

} // namespace zdr::query
