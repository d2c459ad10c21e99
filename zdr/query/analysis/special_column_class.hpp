// What a value expression depends on, for the stages that treat expressions
// over `$timestamp` or `$table` alone apart from those over ordinary columns.
//
//   1  `$timestamp` and otherwise constants
//   2  `$table` and otherwise constants
//   3  constants only: literals, `$api_version`, `$server_version`
//   4  at least one ordinary column
//   5  a sub-select
//
// The special columns count only as unqualified references without a JSON
// path: `t.$timestamp` is an ordinary column. Two operands combine as
// special_class_combine says; between `$timestamp` and `$table` the right
// operand wins, and a sub-select beside an ordinary column gives 4.
#pragma once

#include <cstdint>

namespace zdr::query {

struct expression;
struct identifier;

enum class special_class : std::uint32_t {
    timestamp = 1,
    table = 2,
    constant = 3,
    column = 4,
    sub_select = 5,
};

[[nodiscard]] special_class classify_identifier(const identifier& column) noexcept;
[[nodiscard]] special_class special_class_combine(special_class left, special_class right) noexcept;
// The expression holds an alternative (tag 1..44).
[[nodiscard]] special_class classify_special_columns(const expression& e);

} // namespace zdr::query
