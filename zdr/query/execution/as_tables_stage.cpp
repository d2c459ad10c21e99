/*
 * Turns the rows an AS_TABLES(...) plan holds into result columns of the select run, and does
 * nothing for a plan without them. Clauses it cannot serve are refused first, so a refused run
 * gets a message and no column. One vector of row times is then settled and shared by each column
 * built. The columns are filed in the run under one table name, next to a "$timestamp" column made
 * from the same times.
 */
#include <memory>

#include "zdr/query/as_tables_data.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

namespace as_tables_stage_detail {

[[nodiscard]] result_type result_type_of(entry_column_kind kind) noexcept
{
    switch (kind) {
    case entry_column_kind::int64: return result_type::int64;
    case entry_column_kind::double_: return result_type::double_value;
    case entry_column_kind::string: return result_type::string;
    case entry_column_kind::blob: return result_type::blob;
    case entry_column_kind::timestamp: return result_type::timestamp;
    }
    // Reached only by a kind that has no case above.
    return result_type::timestamp;
}

// The length comes from `times`, not from the column: the vector that `kind` selects is read
// unchecked at each index, so it must hold at least as many values.
std::shared_ptr<timestamped_column> result_column(const entry_column& column, const std::vector<zdr::timespec>& times)
{
    const result_type type = result_type_of(column.kind);
    auto out = std::make_shared<timestamped_column>(type);
    out->reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        switch (column.kind) {
        case entry_column_kind::int64:
            out->append_value_at_end(times[i], value_cell::of_int64(column.integers[i]));
            break;
        case entry_column_kind::double_:
            out->append_value_at_end(times[i], value_cell::of_double(column.reals[i]));
            break;
        case entry_column_kind::timestamp:
            out->append_value_at_end(times[i], value_cell::of_timestamp(column.times[i]));
            break;
        case entry_column_kind::string:
        case entry_column_kind::blob: {
            const std::string& b = column.bytes[i];
            // Text and blob share this path and differ only in the type code passed.
            out->append_value_at_end(times[i], value_cell::of_bytes(b.data(), b.size(), code_of(type)));
        }
        }
    }
    return out;
}

} // namespace as_tables_stage_detail

zdr_error_t fill_as_tables(select_run& run)
{
    namespace detail = as_tables_stage_detail;
    const select_plan& plan = run.plan;
    if (!plan.as_tables) return zdr_e_ok;
    if (plan.where_truth == condition_truth::evaluate || plan.clauses.restricted) {
        run.message_sink().emplace_back("PREWHERE/WHERE/RESTRICT TO with AS_TABLES(...) are not yet implemented");
        return zdr_e_not_implemented;
    }
    if (plan.clauses.time_buckets) {
        run.message_sink().emplace_back("GROUP BY with AS_TABLES(...) is not yet implemented");
        return zdr_e_not_implemented;
    }
    if (plan.clauses.aggregate_on_nodes || plan.clauses.aggregate_on_client) {
        run.message_sink().emplace_back("Aggregations with AS_TABLES(...) are not yet implemented");
        return zdr_e_not_implemented;
    }
    const as_tables_data& data = *plan.as_tables;
    // Without a "$timestamp" column every row gets the same time: 3 rows give three copies of
    // `created`. With one, its times replace the whole vector and set the length of each column.
    std::vector<zdr::timespec> times(data.rows, data.created);
    if (const auto found = data.columns.find("$timestamp"); found != data.columns.end()) times = found->second.times;
    for (const auto& [name, column] : data.columns) {
        if (name == "$timestamp") continue;
        // A column selected twice is filled once: its key is the same.
        run.columns.insert_or_assign(bare_column_key(as_tables_table, name), detail::result_column(column, times));
    }
    // Built from `times`, so it exists even when the data has no such column; each row's value
    // equals its own time.
    entry_column stamps;
    stamps.kind = entry_column_kind::timestamp;
    stamps.times = times;
    run.columns.insert_or_assign(bare_column_key(as_tables_table, "$timestamp"), detail::result_column(stamps, times));
    run.tables.push_back(as_tables_table);
    // Counts rows, not cells: 3 rows of 4 columns add 3.
    run.point_count += data.rows;
    return zdr_e_ok;
}

} // namespace zdr::query
