#include "zdr/query/expression/named_expression.hpp"

namespace zdr::query {

named_expression named_expression_init(const expression & value, std::string alias, std::string text)
{
    return named_expression{value, std::move(alias), std::move(text), 0, 0};
}

named_expression named_expression_from_column(identifier column)
{
    std::string text = to_text(column);
    return named_expression{expression(std::move(column)), std::string(), std::move(text), 0, 0};
}

void merge_column_references(column_list & into, const column_list & from)
{
    into.insert(into.end(), from.begin(), from.end());
    into.sort(identifier_less{});
    into.unique([](const identifier & a, const identifier & b) { return a == b; });
}

} // namespace zdr::query
