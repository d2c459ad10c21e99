// Select items from the parse tree: an item is one expression, optionally
// followed by AS and a bare name, and a few star forms stand for columns
// rather than values.
//
//   *        every column                  identifier("*")
//   t.*      every column of table t       identifier("t", "*")
//   *.c      column c of every table       identifier("*", "c")
//   e AS n   e under the output name n     (n a name without qualifier or
//                                           JSON path; e holds no star)
//
// An item that breaks these rules, or whose expression has no value form, is
// refused: the select list then ends before it, and the statement grammar
// reports what it expected there. Nothing here throws for malformed trees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zdr/query/ast/node.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

// The item written as `text` whose tree is `node`; `pass` is cleared (and a
// null item returned) when the item is refused.
[[nodiscard]] client_function make_client_function(std::string_view text, const ast::node& node, bool& pass);

// The column a star form stands for; nothing for any other tree.
[[nodiscard]] std::optional<identifier> star_identifier(const ast::node& node);

// Whether an unqualified or qualified "*" column occurs anywhere in the tree
// outside literals and FIND requests.
[[nodiscard]] bool contains_star(const ast::node& node);

// The star form's column, else the value expression built from the tree.
[[nodiscard]] std::optional<expression> select_item_expression(const ast::node& node);

} // namespace zdr::query
