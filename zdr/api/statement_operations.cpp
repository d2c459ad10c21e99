// The table statements' operations of the query port over a client handle.
#include <array>

#include "zdr/api/client_cluster_operations.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/table_changes.hpp"

namespace zdr::query {

namespace {

// Drops at most one trailing zero byte: "abc\0" gives "abc", while "abc\0\0" keeps one zero. The
// empty check comes first because back() on an empty view is undefined.
std::string without_zero(std::string_view text)
{
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return std::string{text};
}

described_column describe_column(const client::table_column& c)
{
    described_column out;
    out.name = without_zero(c.name);
    out.type = c.type;
    out.index = static_cast<std::int64_t>(c.index);
    out.symbol_table = without_zero(c.symbol_table);
    return out;
}

} // namespace

// On a failed lookup `out` is left untouched. On success both column lists are cleared before
// filling, so a described_table used again keeps no columns of the previous table.
zdr_error_t client_cluster_operations::describe_table(const named_id& table, described_table& out)
{
    const client::columns_result found = client::get_table_columns(handle_, table, false);
    if (is_failure(found.code)) return found.code;
    const client::table_metadata& m = found.metadata;
    out.shard_size = static_cast<std::int64_t>(m.shard_size);
    out.ttl = static_cast<std::int64_t>(m.ttl);
    out.columns.clear();
    for (const client::table_column& c : m.columns) out.columns.push_back(describe_column(c));
    out.aggregated = m.aggregated.has_value();
    out.aggregated_columns.clear();
    // For a table without aggregation the list stays empty and `out.aggregated` is false.
    if (m.aggregated)
        for (const client::table_column& c : m.aggregated->columns) out.aggregated_columns.push_back(describe_column(c));
    return zdr_e_ok;
}

// The names are replaced whatever the listing returned, so the caller must look at the code before
// using them: after a failure they are just what the list held at that point.
zdr_error_t client_cluster_operations::list_tables(std::int64_t max_count, std::vector<std::string>& names)
{
    client::entry_list list;
    const zdr_error_t code =
        client::list_by_type(handle_, list, static_cast<std::uint8_t>(kernel::entry_type::timeseries), max_count);
    names.clear();
    names.reserve(list.size());
    for (const client::entry_record& r : list.records()) names.push_back(without_zero(r.name_view()));
    return code;
}

zdr_error_t client_cluster_operations::drop_table(const named_id& table)
{
    return client::remove_entry(&handle_, table, client::timeseries_entry_type);
}

zdr_error_t client_cluster_operations::set_table_ttl(const named_id& table, std::int64_t ttl)
{
    return client::alter_table(handle_, table, static_cast<std::uint64_t>(ttl));
}

zdr_error_t client_cluster_operations::push_rows(const row_push& push)
{
    // The span below claims one element at this pointer, so a null table has to be refused before
    // the span is built.
    if (push.table == nullptr) return zdr_e_internal_local;
    const zdr_exp_batch_options_t options{zdr_exp_batch_push_transactional, 0};
    // One table per call, pushed in transactional mode.
    return client::exp_batch_push(handle_, options, std::span<const zdr_exp_batch_push_table_t>{push.table, 1},
                                  nullptr);
}

// The change runs against the ring that statement_ring() gives.
zdr_error_t client_cluster_operations::change_rows(table_change& change)
{
    return change_table_rows(handle_, change, statement_ring());
}

} // namespace zdr::query
