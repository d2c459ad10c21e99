#include "zdr/query/execution/select_driver.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

namespace select_driver_detail {

// Every stage of a SELECT in the order it runs: {name, when the statement
// needs it, what it runs, the feature a stage not built yet refuses}.
// A stage is built by writing its file (select_stages.hpp) and putting its
// function in place of the null here.
constexpr select_stage stage_list[] = {
    // The executor's steps: what the cluster is asked.
    {"lookback", [](const select_run& r) { return r.plan.clauses.lookback; }, fetch_lookback},
    {"FIND sources", [](const select_run& r) { return r.plan.clauses.find_sources; }, read_find_sources},
    {"AS_TABLES sources", [](const select_run& r) { return r.plan.clauses.as_tables_sources; }, fill_as_tables},
    {"RESTRICT TO", [](const select_run& r) { return r.plan.clauses.restricted; }, carry_restriction},
    {"aggregated read", [](const select_run& r) { return r.plan.clauses.aggregate_on_nodes; }, read_aggregated_tables},
    {"read", [](const select_run& r) { return !r.plan.clauses.aggregate_on_nodes; }, read_plain_tables},
    // The client's stages, over the columns read.
    {"lookups", [](const select_run& r) { return r.messages != nullptr; }, set_lookup_reader},
    // The rows the statement keeps, before anything groups them; the nodes
    // that aggregate apply the condition themselves.
    {"client condition",
     [](const select_run& r) {
         // Before an ASOF JOIN each table is filtered by its own part of
         // the condition, in the join stage.
         return r.plan.where_truth == condition_truth::evaluate && !r.plan.clauses.aggregate_on_nodes &&
                r.plan.clauses.join == join_type::inner;
     },
     filter_by_where},
    {"client RESTRICT TO",
     [](const select_run& r) { return r.plan.clauses.restricted && !r.plan.clauses.aggregate_on_nodes; },
     restrict_rows_on_client},
    {"ASOF JOIN", [](const select_run& r) { return r.plan.clauses.join != join_type::inner; }, join_asof},
    {"PIVOT", [](const select_run& r) { return r.plan.clauses.pivot; }, spread_pivot},
    {"client GROUP BY", [](const select_run& r) { return r.plan.clauses.aggregate_on_client; }, group_on_client},
    {"time buckets", [](const select_run& r) { return r.plan.clauses.time_buckets; }, fill_time_buckets},
    // After the empty buckets are made: they are what it fills.
    {"INTERPOLATE", [](const select_run& r) { return r.plan.clauses.interpolation; }, interpolate_buckets},
    {"HAVING", [](const select_run& r) { return r.plan.clauses.having; }, apply_having},
    {"windows", [](const select_run& r) { return r.plan.clauses.windows; }, order_rows_for_windows},
    {"finish", [](const select_run&) { return true; }, finish_output},
    {"sub-select columns", [](const select_run& r) { return !r.plan.sub_selects.empty(); }, add_sub_select_columns},
    {"time zone", [](const select_run& r) { return r.zone != nullptr; }, shift_output_to_zone},
};

// The columns the stages leave behind, partial states among them, given
// back off this thread when the run ends, however it ends
// (background_release.hpp).
struct released_columns {
    aggregated_column_map& columns;
    explicit released_columns(aggregated_column_map& c) noexcept : columns{c} {}
    released_columns(const released_columns&) = delete;
    released_columns& operator=(const released_columns&) = delete;
    ~released_columns()
    {
        std::size_t rows = 0;
        for (const auto& [key, column] : columns)
            if (column) rows += column->size() + column->states.size();
        release_in_background(std::move(columns), rows);
    }
};

} // namespace select_driver_detail

zdr_error_t run_select_stages(select_run& run, std::span<const select_stage> stages)
{
    // Refused before anything is read: a statement that cannot be finished
    // costs the cluster nothing.
    for (const select_stage& stage : stages) {
        if (stage.run != nullptr || !stage.applies(run)) continue;
        run.message_sink().push_back(fmt::format("{} is not supported yet.", stage.feature));
        return zdr_e_not_implemented;
    }
    for (const select_stage& stage : stages) {
        if (run.rows_done()) break;
        if (!stage.applies(run)) continue;
        // A statement past the call's deadline starts no more of its work.
        network::check_call_deadline();
        const zdr_error_t code = stage.run(run);
        if (code == zdr_e_timeout) {
            // A time-out the cluster's answer or a loop thread's work
            // returned says so as one thrown by the stages' own loops does.
            std::vector<std::string>& sink = run.message_sink();
            const char* text = api_error_message(zdr_e_timeout);
            if (std::find(sink.begin(), sink.end(), text) == sink.end()) sink.push_back(text);
        }
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

zdr_error_t run_select(cluster_operations& cluster, const select_plan& plan, const date::time_zone* zone,
                       result_map& output, std::uint64_t& point_count, std::vector<std::string>* messages,
                       std::optional<query_result>* rows, select_reshape* reshape)
{
    output.clear();
    if (rows != nullptr) rows->reset();
    if (plan.outputs == nullptr || plan.outputs->empty()) return zdr_e_ok;
    // A condition that holds for no row reads none, joined or not (a join's
    // WHERE is tested over the joined rows: the join's own truth).
    if (plan.prewhere_truth == condition_truth::always_false || plan.where_truth == condition_truth::always_false ||
        plan.asof.where_truth == condition_truth::always_false)
        return zdr_e_ok;

    select_run run{cluster, plan, zone, messages, rows, output, point_count};
    const select_driver_detail::released_columns released{run.columns};
    // Without a table (a SELECT of constants) there is nothing to read:
    // the output is made of the constants alone.
    if (plan.tables.empty() && !plan.as_tables) return finish_output(run);
    const zdr_error_t code = run_select_stages(run, select_driver_detail::stage_list);
    if (reshape != nullptr && !is_failure(code)) *reshape = std::move(run.reshape);
    return code;
}

} // namespace zdr::query
