/*
 * Answers the two listing statements by asking the cluster afresh and copying the reply into
 * result groups, one column at a time. Both executors stop at the first failure that counts, but
 * they read the not-found code differently: for a named table it ends the statement, for the list
 * of tables it means an empty list. Cells are addressed by column position, so headings, type
 * arrays and append calls must stay in the same order.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/result_table.hpp"
#include "zdr/query/executors/table_statements.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

// A code without a name yields "unknown", so an unfamiliar column type still gets its row instead
// of failing the listing.
const char* column_type_text(std::int64_t type) noexcept
{
    return kernel::column_type_name(type).value_or("unknown").data();
}

zdr_error_t execute_show_table(query_context& context)
{
    result_table table{context, {"$table", "column", "type", "no.", "shard size", "ttl", "symbol table"}};
    static constexpr std::array types{result_type::string, result_type::string, result_type::string, result_type::int64,
                                      result_type::int64,  result_type::int64,  result_type::string};
    for (const auto& [name, entry] : context.analysis.tables) {
        described_table d;
        const zdr_error_t code = context.host.cluster.describe_table(entry.table, d);
        if (is_failure(code)) {
            // Only an absent table gets a message here; another failure travels as its bare code.
            if (code == zdr_e_alias_not_found)
                context.statement.messages.push_back(fmt::format("Could not find table '{}'.", name));
            return code;
        }
        // A table without columns of its own shows nothing, also when it has
        // an aggregation part.
        if (d.columns.empty()) continue;
        const std::vector<described_column>& listed = d.aggregated ? d.aggregated_columns : d.columns;
        const auto columns = table.group(name, types);
        for (const auto& c : columns) c->reserve(listed.size());
        for (const described_column& c : listed) {
            result_table::append_text(*columns[0], name);
            result_table::append_text(*columns[1], c.name);
            result_table::append_text(*columns[2], column_type_text(c.type));
            result_table::append_int64(*columns[3], c.index);
            // Shard size and ttl belong to the table, so each column's row repeats the same two
            // values.
            result_table::append_int64(*columns[4], d.shard_size);
            result_table::append_int64(*columns[5], d.ttl);
            result_table::append_text(*columns[6], c.symbol_table);
        }
    }
    return zdr_e_ok;
}

zdr_error_t execute_show_tables(query_context& context, std::int64_t max_count)
{
    std::vector<std::string> names;
    const zdr_error_t code = context.host.cluster.list_tables(max_count, names);
    if (is_failure(code) && code != zdr_e_alias_not_found) {
        context.statement.messages.emplace_back("Could not list the tables.");
        return code;
    }
    // Whatever the call left in the list is dropped, and the statement succeeds with a "name"
    // column and no rows.
    if (code == zdr_e_alias_not_found) names.clear();
    // Byte order, a prefix first (char_traits<char> compares as unsigned).
    std::sort(names.begin(), names.end());
    result_table table{context, {"name"}};
    static constexpr std::array types{result_type::string};
    const auto columns = table.group("$table", types);
    columns[0]->reserve(names.size());
    for (const std::string& name : names) result_table::append_text(*columns[0], name);
    return zdr_e_ok;
}

} // namespace zdr::query
