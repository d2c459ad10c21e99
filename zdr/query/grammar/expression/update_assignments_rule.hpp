// The assignments of UPDATE ... SET: "column = value, ...".
//
//   assignment := qualified identifier > "=" > value
//   value      := constant | condition
//   constant   := a value literal (number, ip(...), time point, quoted text,
//                 NULL), taken alone: SET a = 5 + 1 ends the value after 5
//   list       := assignment % ","
//
// A constant becomes the condition literal of the same kind; anything else
// is read as a condition. A name not followed by "=", or "=" not followed by
// a value, is a syntax error naming the label stored last (the statement
// stores "column = value, ..." before the list). A trailing "," is left to
// the statement.
#pragma once

#include <utility>
#include <vector>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/value_literal_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

using update_assignment = std::pair<zdr::query::identifier, zdr::query::conditional_expression>;

// The condition literal of a value literal of the same kind.
[[nodiscard]] zdr::query::conditional_expression literal_to_condition(const ast::literal_value& literal);

class update_assignments_rule : public labelled_grammar<std::vector<update_assignment>> {
public:
    explicit update_assignments_rule(error_context* context);

    qualified_identifier_rule column;
    value_literal_rule constant;
    condition_rule condition;
    rule<zdr::query::conditional_expression()> value;
    rule<update_assignment()> assignment;
};

} // namespace zdr::query::grammar
