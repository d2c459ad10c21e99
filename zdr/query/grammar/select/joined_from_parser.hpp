// The grammar "FROM clause" of SELECT: the left tables, then at most one
// ASOF JOIN (join_clause_rule.hpp).
//
//   clause := tables (join | nothing)
//   tables := the qualified FROM list (from_parser.hpp), on both sides of a
//             typed join
//
// Without a join the record has join type 0, no right tables, empty time
// ranges, a zero step and lookback, and CONSTANT / FORWARD interpolation.
// Text after the join's optional parts (a second join, an INTERPOLATE after
// WITH LOOKBACK) is left to the statement. The clause never fails quietly:
// the table list raises its syntax error first. Built once, only read while
// parsing.
#pragma once

#include "zdr/query/ast/joined_tables.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"
#include "zdr/query/grammar/select/join_clause_rule.hpp"

namespace zdr::query {

class joined_from_parser : public ::zdr::query::grammar::labelled_grammar<joined_keys> {
public:
    explicit joined_from_parser(::zdr::query::grammar::error_context* context);

    from_qualified_parser tables;
    ::zdr::query::grammar::join_clause_rule join;
};

} // namespace zdr::query
