/*
 * Decides from the parsed statement alone whether a COPY can run, reading no table data. The
 * checks run one after another and stop at the first that fails, so a refused statement adds one
 * message and yields one code. Clauses of the SELECT as a whole come first, then the select-list
 * entries in written order, then the overwrite flag. The statement is not changed, and on success
 * the message list stays as it was.
 */
#include "zdr/query/analysis/copy_check.hpp"

#include <fmt/format.h>

#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// Appends the text and hands the code straight back, so a check can record its message and leave
// in one return statement.
[[nodiscard]] zdr_error_t copy_refusal(std::vector<std::string>& messages, zdr_error_t code, std::string text)
{
    messages.push_back(std::move(text));
    return code;
}

} // namespace

zdr_error_t check_copy_statement(const ast::parsed_copy_select& statement, std::vector<std::string>& messages)
{
    const ast::parsed_select& s = statement.select;
    // Must stay ahead of the next check: front() on an empty table list is undefined behaviour.
    if (s.from.tables.size() != 1)
        return copy_refusal(messages, zdr_e_invalid_query, "COPY supports exactly one source table.");
    if (!std::holds_alternative<named_identifier>(s.from.tables.front()))
        return copy_refusal(messages, zdr_e_invalid_query, "COPY requires a table name as source.");
    if (s.from.type != join_type::inner || !s.from.joined_tables.empty())
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support JOIN clauses.");
    if (!s.group_by.empty())
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support GROUP BY clause.");
    if (s.interpolation) return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support interpolation.");
    if (s.pivot) return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support PIVOT clause.");
    if (!s.order_by.empty())
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support ORDER BY clause.");
    // A condition slot equal to the literal TRUE counts as no clause, so `WHERE TRUE` passes while
    // `WHERE a > 1` is refused.
    const conditional_expression always{true};
    if (!(s.prewhere == always))
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support PREWHERE clause.");
    if (!(s.where == always))
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support WHERE clause.");
    if (!(s.having == always))
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support HAVING clause.");
    if (s.restrict_to.restriction != kernel::restriction_type::none)
        return copy_refusal(messages, zdr_e_not_implemented, "COPY does not support RESTRICT TO clause.");
    for (const client_function& item : s.select_list) {
        const auto* column = std::get_if<identifier>(&item.expression);
        // get_if gives null when the entry holds anything but a plain column reference, such as `a
        // + 1`.
        if (column == nullptr)
            return copy_refusal(
                messages, zdr_e_not_implemented,
                fmt::format("COPY supports only direct column (see '{}').", expression_to_string(item.expression)));
        // Tested before the qualifier, so `T.$x` is reported as reserved, not as qualified.
        if (column->column_name.starts_with('$')) {
            if (column->column_name == kernel::timestamp_column_name || column->column_name == "$table") continue;
            return copy_refusal(messages, zdr_e_not_implemented,
                                fmt::format("COPY cannot select reserved column '{}'.", column->column_name));
        }
        if (!column->table_name.empty())
            return copy_refusal(messages, zdr_e_not_implemented,
                                fmt::format("COPY cannot select qualified column '{}'.", to_text(*column)));
        // Only an unqualified `*` gets this far, since a table name was refused just above.
        if (column->column_name == "*") return copy_refusal(messages, zdr_e_not_implemented, "COPY cannot select *");
    }
    if (!statement.overwrite)
        return copy_refusal(messages, zdr_e_not_implemented, "Appending to existing file is not yet supported.");
    return zdr_e_ok;
}

} // namespace zdr::query
