/*
 * Copies a value expression and stamps one table's id and name on its bare column references, or
 * gives up with a message once a name is not found in that table.
 */
#include "zdr/query/analysis/qualify_expression.hpp"

#include <fmt/format.h>

#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"

namespace zdr::query {

std::optional<expression> qualify_expression_for_table(std::vector<std::string>& messages, const statement_table& table,
                                                       const expression& value)
{
    expression out = clone_expression(value);
    std::optional<std::string> missing;
    auto qualify = [&](identifier& column) {
        // The walk cannot be stopped from here, so after a miss the remaining references are
        // skipped and `missing` keeps the first name.
        if (missing || !column.table_name.empty()) return;
        const std::string& name = column.column_name;
        if (!name.empty() && name.front() == '$' && name != "$key") return;
        if (table.find_column(name) == nullptr) {
            missing = name;
            return;
        }
        column.table_id = table.table.id;
        // The table's own name is written, not its alias: for `t AS x`, `y` becomes `t.y`.
        column.table_name = table.table.name;
    };
    detail::walk_references(out, qualify);
    if (missing) {
        messages.push_back(fmt::format("Could not find column '{}' in table '{}'.", *missing, table.table.name));
        return std::nullopt;
    }
    return out;
}

} // namespace zdr::query
