// The grammar "RESTRICT TO": which row of each group a SELECT keeps.
//
//   clause := KW RESTRICT > label "TO" > KW TO
//             > label "restriction(column_name)" > restriction > "(" > column > ")"
//             > [KW BY > column % ","]
//   restriction := first | last | min | max | abs_min | abs_max
//                  (any ASCII case, the longest that matches, no word boundary)
//   column := qualified identifier (t.price, price; no blanks around the dot)
//
// Without BY the clause groups by $table and $timestamp, in this order; a
// BY list replaces them and keeps its order. A "," not followed by a column
// ends the list before it. Only a missing RESTRICT is a quiet mismatch.
#pragma once

#include <vector>

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query {

class restrict_to_parser : public ::zdr::query::grammar::labelled_grammar<ast::restrict_to_clause> {
public:
    explicit restrict_to_parser(::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::ascii_symbols<kernel::restriction_type> restrictions;
    ::zdr::query::grammar::qualified_identifier_rule column;
    std::vector<identifier> default_by_columns; // $table, $timestamp
    rule<std::vector<identifier>()> column_list;
};

} // namespace zdr::query
