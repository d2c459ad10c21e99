// The grammar "datetime": a time point in one of three notations.
//
//   datetime := ansi timespec                    DATE '...' | TIMESTAMP '...'
//             | odbc timespec                    d '...' | ts '...'
//             | "datetime" "(" > timespec > ")"  any ASCII case, no word
//                                                boundary after the word
//
// Tried in this order; white space is skipped before the form and around
// the parentheses of the third. DATETIME not followed by "(" is a quiet
// mismatch (DATETIMEX(...)); after "(" a missing time point or ")" is an
// expectation failure. Errors inside the quoted forms are those of
// date_time_literals.hpp.
#pragma once

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/date_time_literals.hpp"
#include "zdr/query/grammar/time/timespec_parser.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

class datetime_rule : public rule_grammar<zdr::timespec, space_skipper> {
public:
    datetime_rule();

    zdr::query::timespec_parser timespec;
    odbc_timespec_rule odbc;
    ansi_timespec_rule ansi;
};

// The same grammar under the name the expression grammar uses for it.
using datetime_grammar = datetime_rule;

} // namespace zdr::query::grammar
