#include "zdr/query/executors/maintenance.hpp"

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/result_columns.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

namespace {

template <typename Prepared>
maintenance_operations* maintenance_port(const maintenance_frame<Prepared>& frame, std::string_view statement)
{
    maintenance_operations* port = frame.host.cluster.maintenance();
    if (port == nullptr) (void)refuse_not_supported_yet(frame.result->messages, statement);
    return port;
}

// Bit 0 or bit 1 of a table's kind: indexed by time.
bool all_timestamped(const prepared_table_maintenance& p)
{
    for (const maintained_table& t : p.tables)
        if ((t.columns.kind & 3u) == 0) return false;
    return true;
}

struct table_group {
    timestamped_column& table;
    std::vector<output_column>& group;
};

table_group start_table_group(statement_context& result, const std::string& name)
{
    auto& group = statement_output_group(result, name);
    timestamped_column& table = add_output_column(group, 0, "$table", result_type::string);
    return {table, group};
}

} // namespace

zdr::timespec shard_offset_time(std::int64_t offset_ms) noexcept
{
    // Floored, so that the nanoseconds stay in [0, 1e9) before 1970 too.
    std::int64_t seconds = offset_ms / 1000;
    std::int64_t millis = offset_ms % 1000;
    if (millis < 0) {
        --seconds;
        millis += 1000;
    }
    return {seconds, millis * 1'000'000};
}

zdr_error_t execute_repair_table(const maintenance_frame<prepared_table_maintenance>& frame)
{
    const prepared_table_maintenance& p = *frame.prepared;
    maintenance_operations* port = maintenance_port(frame, "REPAIR TABLE");
    if (port == nullptr) return zdr_e_not_implemented;
    if (p.tables.empty()) return zdr_e_ok;
    std::vector<repair_counts> counts;
    if (const zdr_error_t code = port->repair_tables(p.tables, p.ranges, p.mode, counts); is_failure(code)) return code;
    for (std::size_t i = 0; i < p.tables.size(); ++i) {
        const repair_counts& c = counts[i];
        const table_group g = start_table_group(*frame.result, p.tables[i].table.name);
        timestamped_column& count = add_output_column(g.group, 1, "count", result_type::count);
        timestamped_column& errors = add_output_column(g.group, 2, "error count", result_type::count);
        append_text_row(g.table, p.tables[i].table.name);
        append_int64_row(count, static_cast<std::int64_t>(c[0] + c[3]));
        append_int64_row(errors, static_cast<std::int64_t>(c[1] + c[4] + c[5]));
    }
    return zdr_e_ok;
}

zdr_error_t execute_trim(const maintenance_frame<prepared_table_maintenance>& frame)
{
    const prepared_table_maintenance& p = *frame.prepared;
    maintenance_operations* port = maintenance_port(frame, "TRIM TABLE");
    if (port == nullptr) return zdr_e_not_implemented;
    if (!all_timestamped(p)) return zdr_e_not_implemented;
    if (p.tables.empty()) return zdr_e_ok;
    std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> trimmed;
    if (const zdr_error_t code = port->trim_tables(p.tables, p.ranges, trimmed); is_failure(code)) return code;
    for (std::size_t i = 0; i < p.tables.size(); ++i) {
        if (!trimmed[i]) continue;
        const table_group g = start_table_group(*frame.result, p.tables[i].table.name);
        timestamped_column& count = add_output_column(g.group, 1, "count", result_type::count);
        timestamped_column& bytes = add_output_column(g.group, 2, "bytes", result_type::count);
        append_text_row(g.table, p.tables[i].table.name);
        append_int64_row(count, static_cast<std::int64_t>(trimmed[i]->first));
        append_int64_row(bytes, static_cast<std::int64_t>(trimmed[i]->second));
    }
    return zdr_e_ok;
}

zdr_error_t execute_analyze(const maintenance_frame<prepared_table_maintenance>& frame)
{
    const prepared_table_maintenance& p = *frame.prepared;
    maintenance_operations* port = maintenance_port(frame, "ANALYZE");
    if (port == nullptr) return zdr_e_not_implemented;
    if (!all_timestamped(p)) return zdr_e_not_implemented;
    if (!p.all_columns) {
        frame.result->messages.emplace_back("Only 'ANALYZE * FROM ...' is currently implemented.");
        return zdr_e_not_implemented;
    }
    if (p.tables.empty()) return zdr_e_ok;
    std::vector<std::vector<broken_shard>> broken;
    if (const zdr_error_t code = port->analyze_tables(p.tables, p.ranges, broken); is_failure(code)) return code;
    for (std::size_t i = 0; i < p.tables.size(); ++i) {
        if (broken[i].empty()) continue;
        const table_group g = start_table_group(*frame.result, p.tables[i].table.name);
        timestamped_column& offsets = add_output_column(g.group, 1, "shard offset", result_type::timestamp);
        timestamped_column& errors = add_output_column(g.group, 2, "error count", result_type::int64);
        for (const broken_shard& shard : broken[i]) {
            append_text_row(g.table, p.tables[i].table.name);
            std::get<timestamp_values>(offsets.values)
                .push_back(zdr::null_timespec, shard_offset_time(shard.offset_ms));
            append_int64_row(errors, static_cast<std::int64_t>(shard.errors));
        }
    }
    return zdr_e_ok;
}

zdr_error_t execute_show_disk_usage(const maintenance_frame<prepared_disk_usage>& frame)
{
    const prepared_disk_usage& p = *frame.prepared;
    maintenance_operations* port = maintenance_port(frame, "SHOW DISK_USAGE");
    if (port == nullptr) return zdr_e_not_implemented;
    std::vector<std::uint64_t> bytes;
    if (const zdr_error_t code = port->disk_usage(p.tables, bytes); is_failure(code)) return code;
    for (std::size_t i = 0; i < p.tables.size(); ++i) {
        const table_group g = start_table_group(*frame.result, p.tables[i].name);
        timestamped_column& usage = add_output_column(g.group, 1, "disk_usage", result_type::int64);
        append_text_row(g.table, p.tables[i].name);
        append_int64_row(usage, static_cast<std::int64_t>(bytes[i]));
    }
    return zdr_e_ok;
}

} // namespace zdr::query
