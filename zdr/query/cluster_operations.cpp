/*
 * Supplies the default behaviour of the cluster port, so that an adapter or a test overrides just
 * the operations its statements use. Most defaults refuse with zdr_e_not_implemented and leave
 * their output arguments untouched. The statement transaction calls succeed instead, and a few
 * queries answer with a neutral value such as null or 1. Some defaults build on other virtual
 * calls, so overriding read_table or ensure_statement_transaction also changes read_tables or
 * start_statement_transaction. No state is kept here.
 */
#include "zdr/query/cluster_operations.hpp"

#include <limits>

#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/lookback_reads.hpp"
#include "zdr/query/table_reads.hpp"

namespace zdr::query {

zdr_error_t cluster_operations::ensure_statement_transaction() { return zdr_e_ok; }

// The call is virtual: a port that overrides only ensure_statement_transaction does all its work,
// and reports its failure, here, and settling then just returns 0. A port that splits the work
// overrides both halves.
zdr_error_t cluster_operations::start_statement_transaction() { return ensure_statement_transaction(); }

zdr_error_t cluster_operations::settle_statement_transaction() { return zdr_e_ok; }

zdr_error_t cluster_operations::list_table_columns(table_column_listing&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::estimate_tables_range(const std::vector<listed_table>&, table_range_map&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::read_table(table_read&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::find_entries(const find_request&, std::span<const std::string>, find_result&,
                                             std::vector<std::string>&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::change_tags(const named_id&, std::span<const named_id>, bool)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::read_entry_values(std::span<const found_entry>, std::vector<entry_value>&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::get_tags(const named_id&, std::vector<std::string>&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::read_tables(std::span<table_read* const> reads)
{
    // Stops at the first failure: if the second of three reads fails, the first keeps its results
    // and the third is never tried. The pointers must not be null; an empty span succeeds.
    for (table_read* read : reads)
        if (const zdr_error_t e = read_table(*read); is_failure(e)) return e;
    // A code that is not a failure is dropped, so success is reported as plain zdr_e_ok.
    return zdr_e_ok;
}

// Refuses whatever the request holds, even a zero duration.
zdr_error_t cluster_operations::resolve_lookback(const lookback_request&, lookback_values&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::fetch_column_aggregates(column_aggregates&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::aggregate_tables(aggregated_read&, std::vector<std::string>&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::read_entries(std::span<const std::string>, std::vector<entry_content>&)
{
    return zdr_e_not_implemented;
}

// A refusal does not end the transaction; the caller still passes the code to finish, which rolls
// back.
zdr_error_t cluster_transaction::add_columns(const named_id&, std::span<const checked_column>)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_transaction::remove_columns(const named_id&, std::span<const std::string>)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_transaction::rename_columns(const named_id&, std::span<const std::pair<std::string, std::string>>)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_transaction::change_rows(table_change&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::describe_table(const named_id&, described_table&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::list_tables(std::int64_t, std::vector<std::string>&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::drop_table(const named_id&) { return zdr_e_not_implemented; }

void cluster_operations::forget_table(const named_id&) {}

zdr_error_t cluster_transaction::set_table_ttl(const named_id&, std::int64_t) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::push_rows(const row_push&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::change_rows(table_change&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::put_entry(const named_id&, std::int8_t, const ast::literal_value&)
{
    return zdr_e_not_implemented;
}

zdr_error_t cluster_operations::nuke_bucket(const named_id&) { return zdr_e_not_implemented; }

zdr_error_t cluster_operations::check_timestamped_table(const named_id&) { return zdr_e_not_implemented; }

// `out` is not set, so check the code before using the stream.
zdr_error_t cluster_operations::open_bulk_read(const bulk_read_request&, std::unique_ptr<bulk_read_stream>&)
{
    return zdr_e_not_implemented;
}

std::pair<std::int32_t, std::int32_t> cluster_operations::parquet_compression()
{
    return {0, std::numeric_limits<std::int32_t>::min()};
}

std::optional<std::string> cluster_operations::api_version() { return std::nullopt; }

std::optional<std::string> cluster_operations::server_status() { return std::nullopt; }

// Null is an answer, not an error: test the pointer before calling through it.
user_cluster_operations* cluster_operations::users() { return nullptr; }

maintenance_operations* cluster_operations::maintenance() { return nullptr; }

// Matches the sequential run_jobs below; an override must not return 0.
std::size_t cluster_operations::client_max_parallelism() { return 1; }

void cluster_operations::run_jobs(std::size_t count, const std::function<void(std::size_t)>& job)
{
    // A count of 3 runs job(0), job(1), job(2); 0 runs nothing. An exception leaves the loop at
    // once, so later jobs do not run.
    for (std::size_t j = 0; j < count; ++j) job(j);
}

} // namespace zdr::query
