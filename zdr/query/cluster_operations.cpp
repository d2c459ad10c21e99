#include "zdr/query/cluster_operations.hpp"

#include <limits>

#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/lookback_reads.hpp"
#include "zdr/query/table_reads.hpp"

namespace zdr::query {

zdr_error_t cluster_operations::ensure_statement_transaction() { return zdr_e_ok; }

zdr_error_t cluster_operations::list_table_columns(table_column_listing&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::estimate_tables_range(const std::vector<listed_table>&, table_range_map&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::read_table(table_read&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::read_tables(std::span<table_read* const> reads)
{
    for (table_read* read : reads)
        if (const zdr_error_t e = read_table(*read); is_failure(e)) return e;
    return zdr_e_ok;
}

zdr_error_t cluster_operations::resolve_lookback(const lookback_request&, lookback_values&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::fetch_column_aggregates(column_aggregates&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::read_entries(std::span<const std::string>, std::vector<entry_content>&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::open_bulk_read(const bulk_read_request&, std::unique_ptr<bulk_read_stream>&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::describe_table(const std::string&, stored_table_description&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::push_rows(const zdr_exp_batch_push_table_t&, std::int32_t)
{
    return zdr_e_not_implemented;
}

std::pair<std::int32_t, std::int32_t> cluster_operations::parquet_compression()
{
    return {0, std::numeric_limits<std::int32_t>::min()};
}

std::optional<std::string> cluster_operations::api_version() { return std::nullopt; }

std::optional<std::string> cluster_operations::server_status() { return std::nullopt; }

} // namespace zdr::query
