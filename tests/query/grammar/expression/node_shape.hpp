// Parse trees written out in the notation of the expression grammar's
// documentation, for comparison with hand-written expectations:
//   binary(+,a,1)  unary(-,5)  ternary(between,x,1,2)  f(a,b)  (x)  [1,2]
//   window(f(x),'w')  ip(167772161)  find  subquery(price,trades,<range>)
// Literals: NULL, 5 (integer), 1.5d (double), true, 'text', ts(s.ns),
// dur(y,m,d,s,ns); columns t.c, with a JSON path c::['a',0].
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/ast/node.hpp"

namespace zdr::test {

// Turns a parse tree into one line of text by visiting the variant in each node and recursing into
// its operands. Literals and columns have writers of their own, and shape() ties them together.
// The text shows the structure the parser built, so a test of precedence or grouping can compare
// plain strings. The type of each alternative is tested at compile time, and the last branch of
// each chain takes whatever the tests before it did not name.
inline std::string column_shape(const zdr::query::identifier& column)
{
    std::string out = column.table_name.empty() ? column.column_name : column.table_name + "." + column.column_name;
    // A path step is either a string key, written in quotes, or a 32-bit index, written bare, so
    // the key '0' and the index 0 stay apart in the text.
    if (!column.path.empty()) {
        out += "::[";
        for (std::size_t i = 0; i < column.path.size(); ++i) {
            if (i != 0) out += ',';
            if (const auto* key = std::get_if<std::string>(&column.path[i]))
                out += "'" + *key + "'";
            else
                out += std::to_string(std::get<std::int32_t>(column.path[i]));
        }
        out += ']';
    }
    return out;
}

inline std::string shape(const zdr::query::ast::node& node);

// The forms keep literal types apart: the integer 5 has no suffix, a double ends in d and a text
// is quoted. Nanoseconds are not padded, so ts(1.5) means one second and five nanoseconds, not one
// and a half seconds.
inline std::string literal_shape(const zdr::query::ast::node_literal& literal)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // The types are compared exactly, without conversions, so a bool cannot land in the
            // integer branch. The last branch puts quotes around the value by string
            // concatenation, which a new alternative would have to support or get a branch for.
            if constexpr (std::is_same_v<T, zdr::query::ast::null_literal>)
                return "NULL";
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                return std::to_string(value);
            else if constexpr (std::is_same_v<T, double>)
                return fmt::format("{}d", value);
            else if constexpr (std::is_same_v<T, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<T, zdr::timespec>)
                return fmt::format("ts({}.{})", value.tv_sec, value.tv_nsec);
            else if constexpr (std::is_same_v<T, zdr::time::duration>)
                return fmt::format("dur({},{},{},{},{})", value.years, value.months, value.days, value.exact.tv_sec,
                                   value.exact.tv_nsec);
            else
                return "'" + value + "'";
        },
        literal);
}

// Recursion ends at literals, columns and addresses, which hold no further nodes. For example, a +
// (1) gives binary(+,a,(1)), since parentheses are nodes of their own.
inline std::string shape(const zdr::query::ast::node& node)
{
    namespace ast = zdr::query::ast;
    return std::visit(
        [](const auto& held) -> std::string {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, ast::node_literal>)
                return literal_shape(held);
            else if constexpr (std::is_same_v<T, zdr::query::identifier>)
                return column_shape(held);
            else if constexpr (std::is_same_v<T, ast::ipv4_address>)
                return fmt::format("ip({})", held.value);
            else {
                using Kind = std::remove_const_t<typename T::element_type>;
                // The remaining alternatives are pointers to a node kind. Const is stripped from
                // the pointed-to type above, as is_same_v would otherwise never match the plain
                // kind names.
                if constexpr (std::is_same_v<Kind, ast::parenthesized>)
                    return "(" + shape(held->inner) + ")";
                else if constexpr (std::is_same_v<Kind, ast::call> || std::is_same_v<Kind, ast::list>) {
                    // Calls and lists share the loop over their items; a call replaces this start
                    // with its name and an opening parenthesis.
                    std::string out = std::is_same_v<Kind, ast::list> ? "[" : "";
                    const std::vector<ast::node>* items;
                    if constexpr (std::is_same_v<Kind, ast::call>) {
                        out = held->name + "(";
                        items = &held->arguments;
                    } else {
                        items = &held->items;
                    }
                    // The comma goes before every item but the first, so two arguments give f(a,b)
                    // and none gives f().
                    for (std::size_t i = 0; i < items->size(); ++i) out += (i ? "," : "") + shape((*items)[i]);
                    return out + (std::is_same_v<Kind, ast::list> ? "]" : ")");
                } else if constexpr (std::is_same_v<Kind, ast::find>)
                    return "find";
                else if constexpr (std::is_same_v<Kind, ast::unary>)
                    return fmt::format("unary({},{})", held->op, shape(held->operand));
                else if constexpr (std::is_same_v<Kind, ast::binary>)
                    return fmt::format("binary({},{},{})", held->op, shape(held->left), shape(held->right));
                else if constexpr (std::is_same_v<Kind, ast::ternary>)
                    return fmt::format("ternary({},{},{},{})", held->op, shape(held->first), shape(held->second),
                                       shape(held->third));
                else if constexpr (std::is_same_v<Kind, ast::window>)
                    return fmt::format("window({},'{}')", shape(held->function), held->text);
                else
                    return fmt::format("subquery({},{})", shape(held->expression), column_shape(held->table));
            }
        },
        node.storage());
}

} // namespace zdr::test
