// The only way the expression grammar builds parse-tree nodes.
//
// Each maker takes what a rule has just read (moved) and answers a new node;
// none can refuse its input. Operator texts and function names are stored in
// ASCII lower case (COUNT and count make the same call; bytes >= 0x80 are
// kept), string literals, identifiers and window texts as written. A node
// kind records its depth: one more than its deepest child.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/ast/node.hpp"

namespace zdr::query::grammar {

[[nodiscard]] ast::node make_null() noexcept;
[[nodiscard]] ast::node make_integer(std::uint64_t value) noexcept;
[[nodiscard]] ast::node make_double(double value) noexcept;
[[nodiscard]] ast::node make_boolean(bool value) noexcept;
[[nodiscard]] ast::node make_timespec(zdr::timespec value) noexcept;
[[nodiscard]] ast::node make_duration(zdr::time::duration value) noexcept;
[[nodiscard]] ast::node make_string(std::string value);
[[nodiscard]] ast::node make_ipv4(std::uint32_t address) noexcept;

// An unqualified column named `name`, no JSON path.
[[nodiscard]] ast::node make_identifier(std::string name);

[[nodiscard]] ast::node make_parenthesized(ast::node inner);
[[nodiscard]] ast::node make_call(std::string name, std::vector<ast::node> arguments);
[[nodiscard]] ast::node make_list(std::vector<ast::node> items);
[[nodiscard]] ast::node make_find(zdr::query::find_request request);
[[nodiscard]] ast::node make_unary(std::string op, ast::node operand);
[[nodiscard]] ast::node make_binary(std::string op, ast::node left, ast::node right);
[[nodiscard]] ast::node make_ternary(std::string op, ast::node first, ast::node second, ast::node third);
[[nodiscard]] ast::node make_window(ast::node function, std::string text);
[[nodiscard]] ast::node make_subquery(ast::node expression, identifier table, zdr::query::sub_time_interval range);

// binary(".", object, the column `member`): f(x).y, (a).*
[[nodiscard]] ast::node make_member_access(ast::node object, std::string member);
// binary(".", the column `table`, the column `star`): t.*
[[nodiscard]] ast::node make_qualified_star(std::string table, std::string star);

[[nodiscard]] ast::node is_null_action(ast::node operand);
[[nodiscard]] ast::node is_not_null_action(ast::node operand);

// "first" or "first.second".
[[nodiscard]] std::string join_function_name(std::string first, std::optional<std::string> second);

// ASCII lower case; other bytes unchanged.
[[nodiscard]] std::string ascii_lower(std::string text) noexcept;

} // namespace zdr::query::grammar
