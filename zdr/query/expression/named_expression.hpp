// One select-list entry as analysis holds it, and the merge of column lists.
#pragma once

#include <cstdint>
#include <string>

#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

struct named_expression
{
    expression value;
    std::string alias; // empty without AS
    std::string text;  // the entry as written, or the printed column
    std::uint8_t flag = 0;
    std::int64_t counter = 0;
};

[[nodiscard]] named_expression named_expression_init(const expression & value, std::string alias, std::string text);

// The column as expression, no alias, the column's text.
[[nodiscard]] named_expression named_expression_from_column(identifier column);

// Appends `from` to `into`, sorts by compare_column_reference and drops
// repeats: the `columns` list of a node from those of its operands.
void merge_column_references(column_list & into, const column_list & from);

} // namespace zdr::query
