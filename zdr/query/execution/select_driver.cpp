#include "zdr/query/execution/select_driver.hpp"

#include <algorithm>
#include <span>

#include <date/tz.h>

#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/condition_sub_selects.hpp"
#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/lookups.hpp"
#include "zdr/query/table_reads.hpp"

namespace zdr::query {

namespace select_driver_detail {

constexpr const char* timestamp_name = "$timestamp";

// The default restriction: every row a table can hold.
std::vector<time::time_range> all_time() { return {{zdr::timespec{0, 0}, zdr::timespec{95617584000, 0}}}; }

// The read of one table of the plan: "$timestamp", then its columns each
// once.
void prepare_read(const select_table_read& table, table_read& read)
{
    read.table = make_entry_id(table.table);
    read.columns.push_back(timestamp_name);
    for (const std::string& column : table.columns) {
        if (std::find(read.columns.begin(), read.columns.end(), column) == read.columns.end())
            read.columns.push_back(column);
    }
    read.where = table.node_where;
    read.ranges = table.ranges.empty() ? all_time() : table.ranges;
    read.holdings = table.holdings;
}

[[nodiscard]] bool is_utc(const date::time_zone* zone)
{
    if (zone == nullptr) return true;
    try {
        return zone == date::locate_zone("Etc/UTC");
    } catch (const std::exception&) {
        return false;
    }
}

// For a statement whose result rows are the rows of its one table as read,
// the position among `read`'s columns of each output column, in output
// order; false for any other statement. That is: no condition left for the
// client, no sub-select, UTC, and every item of the select list shown and a
// bare reference to a column the read returns (or "$timestamp"), so that
// the expression evaluator would hand the read's column on as it is.
bool direct_sources(const select_plan& plan, const date::time_zone* zone, const table_read& read,
                    std::vector<std::size_t>& sources)
{
    if (plan.tables.size() != 1 || plan.where_truth == condition_truth::evaluate || !plan.sub_selects.empty() ||
        !plan.condition_sub_selects.empty() || !is_utc(zone))
        return false;
    const std::string& table = plan.tables.front().table;
    const std::size_t count = plan.outputs->size();
    sources.assign(count, read.columns.size());
    for (const client_function& item : *plan.outputs) {
        if (item.hidden || !item.output_position || *item.output_position >= count) return false;
        const auto* column = std::get_if<identifier>(&item.expression.storage());
        if (column == nullptr || !column->path.empty() || (!column->table_name.empty() && column->table_name != table))
            return false;
        const std::string& name = column->column_name;
        if (name.empty() || (name.front() == '$' && name != timestamp_name)) return false;
        const auto found = std::find(read.columns.begin(), read.columns.end(), name);
        std::size_t& source = sources[static_cast<std::size_t>(*item.output_position)];
        if (found == read.columns.end() || source != read.columns.size()) return false;
        source = static_cast<std::size_t>(found - read.columns.begin());
    }
    return true;
}

// Files the columns the reads returned into `columns` as bare columns of
// their tables.
zdr_error_t file_read_columns(const select_plan& plan, std::span<table_read> reads, aggregated_column_map& columns,
                              std::uint64_t& point_count)
{
    for (std::size_t k = 0; k < plan.tables.size(); ++k) {
        table_read& read = reads[k];
        if (read.results.size() != read.columns.size()) return zdr_e_internal_local;
        point_count += read.point_count;
        for (std::size_t i = 0; i < read.columns.size(); ++i) {
            if (!read.results[i] || read.results[i]->size() != read.timestamps.size()) return zdr_e_internal_local;
            columns.insert_or_assign(bare_column_key(plan.tables[k].table, read.columns[i]),
                                     std::move(read.results[i]));
        }
    }
    return zdr_e_ok;
}

} // namespace select_driver_detail

zdr_error_t read_select_tables(cluster_operations& cluster, const select_plan& plan, aggregated_column_map& columns,
                               std::uint64_t& point_count)
{
    using namespace select_driver_detail;
    std::vector<table_read> reads(plan.tables.size());
    std::vector<table_read*> pointers;
    pointers.reserve(reads.size());
    for (std::size_t k = 0; k < plan.tables.size(); ++k) {
        prepare_read(plan.tables[k], reads[k]);
        pointers.push_back(&reads[k]);
    }

    // Every table in one go, so that small tables share their requests.
    const zdr_error_t code = cluster.read_tables(pointers);
    if (is_failure(code)) return code;
    return file_read_columns(plan, reads, columns, point_count);
}

zdr_error_t run_plain_select(cluster_operations& cluster, const select_plan& plan, const date::time_zone* zone,
                             result_map& output, std::uint64_t& point_count, std::vector<std::string>* messages,
                             std::optional<query_result>* rows)
{
    using namespace select_driver_detail;
    output.clear();
    if (rows != nullptr) rows->reset();
    if (plan.outputs == nullptr || plan.outputs->empty() || plan.tables.empty()) return zdr_e_ok;
    if (plan.prewhere_truth == condition_truth::always_false || plan.where_truth == condition_truth::always_false)
        return zdr_e_ok;

    aggregated_column_map columns;
    table_read_cells cells;
    table_read direct;
    prepare_read(plan.tables.front(), direct);
    if (rows != nullptr && direct_sources(plan, zone, direct, cells.sources)) {
        direct.cells = &cells;
        table_read* const one[] = {&direct};
        const zdr_error_t code = cluster.read_tables(one);
        if (is_failure(code)) return code;
        if (cells.written) {
            point_count += direct.point_count;
            *rows = std::move(cells.rows);
            return zdr_e_ok;
        }
        // A port that only fills result columns: on as with any statement.
        const zdr_error_t filed = file_read_columns(plan, std::span{&direct, 1}, columns, point_count);
        if (is_failure(filed)) return filed;
    } else {
        const zdr_error_t read = read_select_tables(cluster, plan, columns, point_count);
        if (is_failure(read)) return read;
    }

    std::vector<std::string> tables;
    tables.reserve(plan.tables.size());
    for (const select_table_read& table : plan.tables) tables.push_back(table.table);

    if (plan.where_truth == condition_truth::evaluate) {
        std::vector<aggregated_column_key> added;
        std::vector<std::string> scratch;
        zdr_error_t code = add_condition_sub_select_columns(cluster, plan.condition_sub_selects, columns, added,
                                                            messages ? *messages : scratch);
        if (!is_failure(code)) code = filter_by_client_condition(plan.where, columns, tables);
        if (is_failure(code)) return code;
        // The sub-selects' values served the condition only.
        for (const aggregated_column_key& key : added) columns.erase(key);
    }
    // Every evaluation of a lookup reads its entries in one grouped request;
    // a failed read fails the expression with its code.
    table_value_columns::lookup_reader lookups;
    if (messages != nullptr) {
        lookups = [&cluster, messages](std::uint8_t type, const std::shared_ptr<timestamped_column>& keys) {
            lookup_fetch fetched = fetch_lookup_entries(cluster, type, *keys, *messages);
            if (is_failure(fetched.code)) throw_api_exception(fetched.code);
            return std::move(fetched.column);
        };
    }
    const table_value_columns::lookup_reader* reader = messages != nullptr ? &lookups : nullptr;
    if (plan.sub_selects.empty())
        return finish_select(output, finish_inputs{*plan.outputs, columns, tables, zone, reader});
    const zdr_error_t finished = finish_select(output, finish_inputs{*plan.outputs, columns, tables, nullptr, reader});
    if (is_failure(finished)) return finished;
    std::vector<std::string> scratch;
    const zdr_error_t added =
        append_sub_select_columns(cluster, plan.sub_selects, output, messages ? *messages : scratch);
    if (is_failure(added)) {
        output.clear();
        return added;
    }
    convert_result_to_zone(output, zone);
    return zdr_e_ok;
}

} // namespace zdr::query
