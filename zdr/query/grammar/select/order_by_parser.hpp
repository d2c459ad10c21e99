// The grammar "ORDER BY": the sort keys of a SELECT.
//
//   clause    := KW ORDER > label "BY" KW BY > label "column_name [ASC or DESC], ..."
//                > item {"," item}   (a "," without an item after it ends the
//                                     list before it)
//   item      := expression [direction]
//   direction := asc | desc   (any ASCII case, the longest that matches, no
//                              word boundary after it: "a descending" reads
//                              DESC and leaves "ending")
//
// Any value expression is a key (ORDER BY 1 DESC sorts by the integer 1);
// which keys make sense is decided after parsing. Only a missing ORDER is a
// quiet mismatch. Built once, only read while parsing.
#pragma once

#include <string_view>
#include <vector>

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query {

class order_by_parser : public ::zdr::query::grammar::labelled_grammar<std::vector<ast::order_by_clause>> {
public:
    static constexpr std::string_view items_label = "column_name [ASC or DESC], ...";

    explicit order_by_parser(::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::expression_rule expression;
    ::zdr::query::grammar::ascii_symbols<ast::sort_order> directions;
    rule<ast::order_by_clause()> item;
};

} // namespace zdr::query
