/*
 * Builds select-list entries and column references, and merges or copies lists of columns.
 */
#include "zdr/query/expression/named_expression.hpp"

namespace zdr::query {

named_expression named_expression_init(const expression& value, std::string alias, std::string text)
{
    return named_expression{value, std::move(alias), std::move(text), 0, 0};
}

named_expression named_expression_from_column(identifier column)
{
    // The text is taken before the column is moved into the expression; afterwards its fields
    // could no longer be relied on.
    std::string text = to_text(column);
    return named_expression{expression(std::move(column)), std::string(), std::move(text), 0, 0};
}

void merge_column_references(column_list& into, const column_list& from)
{
    into.insert(into.end(), from.begin(), from.end());
    // unique drops only neighbouring repeats, so the sort must come first: b, a merged with a
    // becomes a, a, b and then a, b.
    into.sort(identifier_less{});
    into.unique([](const identifier& a, const identifier& b) { return a == b; });
}

identifier column_reference_construct(identifier&& table_part, std::string&& column)
{
    identifier made;
    made.table_id = table_part.table_id;
    made.table_name = std::move(table_part.table_name);
    made.column_name = std::move(column);
    // A moved-from string has an unspecified value, so the sources are cleared explicitly to make
    // them empty.
    table_part.table_name.clear();
    table_part.column_name.clear();
    table_part.path.clear();
    column.clear();
    return made;
}

void column_reference_assign(identifier& target, const identifier& source)
{
    if (&target == &source) return;
    target = source;
}

std::vector<identifier> copy_column_reference_vector(const std::vector<identifier>& source)
{
    std::vector<identifier> copy;
    copy.reserve(source.size());
    copy.insert(copy.end(), source.begin(), source.end());
    return copy;
}

} // namespace zdr::query
