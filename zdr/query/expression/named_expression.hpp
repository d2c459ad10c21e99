// One select-list entry as analysis holds it, column lists and the small
// constructors statement analysis shares with the expression tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

struct named_expression {
    expression value;
    std::string alias; // empty without AS
    std::string text;  // the entry as written, or the printed column
    std::uint8_t flag = 0;
    std::int64_t counter = 0;
};

[[nodiscard]] named_expression named_expression_init(const expression& value, std::string alias, std::string text);

// The column as expression, no alias, the column's text.
[[nodiscard]] named_expression named_expression_from_column(identifier column);

// Appends `from` to `into`, sorts by compare_column_reference and drops
// repeats: the `columns` list of a node from those of its operands.
void merge_column_references(column_list& into, const column_list& from);

// The column `column` of the table named by `table_part` (its table id and
// name are taken over, its column name and path dropped); both sources are
// left empty.
[[nodiscard]] identifier column_reference_construct(identifier&& table_part, std::string&& column);

// Copy-assigns every field; assigning a reference to itself changes nothing.
void column_reference_assign(identifier& target, const identifier& source);

// A copy whose capacity is the source's size.
[[nodiscard]] std::vector<identifier> copy_column_reference_vector(const std::vector<identifier>& source);

// A 64-bit value, a column and the columns it stands for.
struct column_list_record {
    std::uint64_t value = 0;
    identifier column;
    std::vector<identifier> columns;

    friend bool operator==(const column_list_record&, const column_list_record&) = default;
};

// A binary condition node of `Op` over `first` and `second`, both left null.
template <class Op>
[[nodiscard]] binary_node<conditional_expression, Op> column_list_condition_pair_init(conditional_expression&& first,
                                                                                      conditional_expression&& second)
{
    auto node =
        std::make_shared<binary_operation<conditional_expression, Op>>(std::move(first), std::move(second), Op{});
    first = conditional_expression();
    second = conditional_expression();
    return node;
}

// The time zone condition node over a copy of `operand`; `zone` is left empty.
[[nodiscard]] inline unary_node<conditional_expression, at_time_zone>
at_time_zone_condition_init(const conditional_expression& operand, std::string&& zone,
                            const date::time_zone* resolved_zone)
{
    auto node = std::make_shared<unary_operation<conditional_expression, at_time_zone>>(
        operand, at_time_zone{std::move(zone), resolved_zone});
    zone.clear();
    return node;
}

} // namespace zdr::query
