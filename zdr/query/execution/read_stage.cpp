#include <algorithm>
#include <span>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/distributed/read_symbol_texts.hpp"
#include "zdr/query/execution/filtered_read.hpp"
#include "zdr/query/execution/folded_group_read.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/execution/table_read_plan.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query {

namespace read_stage_detail {

constexpr const char* timestamp_name = "$timestamp";
constexpr const char* table_name = "$table";

// The default restriction: every row a table can hold.
std::vector<time::time_range> all_time() { return {{default_time_range.begin, default_time_range.end}}; }

} // namespace read_stage_detail

void prepare_table_read(const select_plan& plan, const select_table_read& table, table_read& read)
{
    read.table = make_entry_id(table.table);
    read.columns.push_back(read_stage_detail::timestamp_name);
    for (const std::string& column : table.columns) {
        if (std::find(read.columns.begin(), read.columns.end(), column) == read.columns.end())
            read.columns.push_back(column);
    }
    read.where = table.node_where;
    read.ranges = table.ranges.empty() ? read_stage_detail::all_time() : table.ranges;
    read.holdings = table.holdings;
    read.described = table.described;
    read.row_limit = plan.row_limit;
    read.descending = plan.descending;
    read.symbol_text_owners = plan.symbol_text_owners;
    read.symbol_codes = plan.symbol_codes;
}

bool direct_output_sources(const select_plan& plan, const date::time_zone* zone, const table_read& read,
                           table_read_cells& cells, bool condition_tested)
{
    std::vector<std::size_t>& sources = cells.sources;
    // PIVOT makes other columns of the rows read; the client's GROUP BY
    // makes groups of them; HAVING drops rows in a stage that rows written
    // straight into the result would skip.
    if (plan.tables.size() != 1 || plan.clauses.join != join_type::inner || plan.clauses.aggregate_on_client ||
        plan.clauses.having || (plan.where_truth == condition_truth::evaluate && !condition_tested) ||
        !plan.sub_selects.empty() || plan.clauses.pivot || !plan.condition_sub_selects.empty() ||
        !zdr::time::is_utc_zone(zone) || plan.clauses.restricted)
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
        std::size_t& source = sources[static_cast<std::size_t>(*item.output_position)];
        if (source != read.columns.size()) return false;
        if (name == read_stage_detail::table_name) {
            source = table_read_cells::table_text_source;
            continue;
        }
        if (name.empty() || (name.front() == '$' && name != read_stage_detail::timestamp_name)) return false;
        const auto found = std::find(read.columns.begin(), read.columns.end(), name);
        if (found == read.columns.end()) return false;
        source = static_cast<std::size_t>(found - read.columns.begin());
    }
    return true;
}

namespace read_stage_detail {

// Files the columns the reads returned into the map as bare columns of
// their tables.
zdr_error_t file_read_columns(select_run& run, std::span<table_read> reads)
{
    const select_plan& plan = run.plan;
    for (std::size_t k = 0; k < plan.tables.size(); ++k) {
        table_read& read = reads[k];
        if (read.results.size() != read.columns.size()) return zdr_e_internal_local;
        run.point_count += read.point_count;
        for (std::size_t i = 0; i < read.columns.size(); ++i) {
            if (!read.results[i] || read.results[i]->size() != read.timestamps.size()) return zdr_e_internal_local;
            run.columns.insert_or_assign(bare_column_key(plan.tables[k].table, read.columns[i]),
                                         std::move(read.results[i]));
        }
    }
    return zdr_e_ok;
}

zdr_error_t read_every_table(select_run& run)
{
    const select_plan& plan = run.plan;
    std::vector<table_read> reads(plan.tables.size());
    std::vector<table_read*> pointers;
    pointers.reserve(reads.size());
    for (std::size_t k = 0; k < plan.tables.size(); ++k) {
        prepare_table_read(plan, plan.tables[k], reads[k]);
        pointers.push_back(&reads[k]);
    }

    // Every table in one go, so that small tables share their requests.
    const zdr_error_t code = run.cluster.read_tables(pointers);
    if (is_failure(code)) return code;
    // The symbol columns read with their codes come without their texts,
    // which the statement's executor places where it needs them: only where
    // the output columns are the read's as they are, which nothing on the
    // client reads before it. Any other statement gets them here.
    if (plan.symbol_codes != nullptr && plan.symbol_text_owners != nullptr) {
        table_read_cells probe;
        if (reads.size() != 1 || plan.clauses != select_clauses{} ||
            !direct_output_sources(plan, run.zone, reads.front(), probe))
            for (read_symbol_codes& kept : *plan.symbol_codes) place_symbol_texts(kept, *plan.symbol_text_owners);
    }
    return file_read_columns(run, reads);
}

// The one table's rows straight into the result's cells; false when the
// statement's rows are not its table's rows as read.
bool read_as_cells(select_run& run, zdr_error_t& code)
{
    table_read_cells cells;
    table_read direct;
    prepare_table_read(run.plan, run.plan.tables.front(), direct);
    cells.table_text = run.plan.tables.front().table;
    if (!direct_output_sources(run.plan, run.zone, direct, cells)) return false;
    direct.cells = &cells;
    table_read* const one[] = {&direct};
    code = run.cluster.read_tables(one);
    if (is_failure(code)) return true;
    if (cells.written) {
        run.point_count += direct.point_count;
        *run.rows = std::move(cells.rows);
        return true;
    }
    // A port that only fills result columns: on as with any statement.
    code = file_read_columns(run, std::span{&direct, 1});
    return true;
}

} // namespace read_stage_detail

zdr_error_t read_plain_tables(select_run& run)
{
    using namespace read_stage_detail;
    // Nothing to read from the nodes (AS_TABLES alone).
    if (run.plan.tables.empty()) return zdr_e_ok;
    zdr_error_t code = zdr_e_ok;
    folded_read folded = folded_read::not_folded;
    // Rows only the client can test: tested piece by piece as they come
    // (the codes kept beside symbol columns belong to one whole read).
    if (run.plan.filter_while_reading && run.plan.symbol_codes == nullptr) {
        code = read_filtering_pieces(run);
        if (is_failure(code)) return code;
    } else if (folds_while_reading(run)) {
        table_read read;
        prepare_table_read(run.plan, run.plan.tables.front(), read);
        folded = read_folding_groups(run, read, code);
    }
    if (run.filtered_by_read || folded != folded_read::not_folded) {
        if (is_failure(code)) return code;
    } else if (run.rows == nullptr || !read_as_cells(run, code)) {
        code = read_every_table(run);
    }
    if (is_failure(code) || run.rows_done()) return code;

    run.tables.reserve(run.plan.tables.size());
    for (const select_table_read& table : run.plan.tables) run.tables.push_back(table.table);
    return zdr_e_ok;
}

} // namespace zdr::query
