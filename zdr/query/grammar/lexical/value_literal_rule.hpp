// One constant of INSERT, UPDATE and PUT (grammar "point"), as a
// zdr::query::ast::literal_value. Alternatives, the first that matches wins:
//
//   real     strict: a decimal point or an exponent is required (12., .5,
//            1e3, -2.5e+2); also nan, nan(...), inf, infinity in any case
//   integer  signed 64-bit, taken only when the next non-blank byte is not
//            "-" (so 2020-01-01 and 5 - 2 go on to the later alternatives)
//   address  ip(a.b.c.d), its 32-bit value as the integer
//   time     a time point (generalized_timespec_rule.hpp)
//   text     a single-quoted text
//   NULL     in any ASCII case, no word boundary
//
// White space before the literal is skipped. Text that begins no literal
// (5 - 2, a name, an expression) is a quiet mismatch that consumes nothing,
// so the statement can read an expression instead. A bare dotted quad is no
// address: it would swallow every date whose year is below 2560. Syntax
// errors come only from inside the alternatives (an unclosed quote, a
// malformed fraction of a second, an impossible YYYY-MM-DD date, a broken
// ip(...)); the grammar writes no labels of its own.
#pragma once

#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ipv4_address_rule.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"

namespace zdr::query::grammar {

class value_literal_rule : public rule_grammar<ast::literal_value, space_skipper> {
public:
    value_literal_rule();

    generalized_timespec_rule time_point;
    quoted_string_rule quoted_string;
    rule<ast::literal_value()> null;
    ipv4_address_rule ipv4;
};

} // namespace zdr::query::grammar
