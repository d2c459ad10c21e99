// The grammar "INTERPOLATE clause", used after GROUP BY in SELECT and inside
// an ASOF JOIN:
//
//   clause := KW INTERPOLATE > "(" > KW method > "=" > method name
//             > [("," > KW limit_direction > "=" > direction name)] > ")"
//
// A method name is one of CONSTANT, LINEAR, CUBIC, BARYCENTRIC, LOGARITHMIC
// and a direction name one of FORWARD, BACKWARD, BOTH, NONE, in any ASCII
// case, the longest that matches and no word boundary after it (LINEARX
// reads LINEAR, then fails at X). Without the limit_direction part the
// direction is FORWARD. Only a missing INTERPOLATE is a quiet mismatch;
// every later mismatch is a syntax error. The clause stores no label of its
// own: the two name tables store theirs when they start
// ("interpolation methods (one of CONSTANT, ...)").
#pragma once

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query {

extern template class symbols_parser<interpolation_type>;
extern template class symbols_parser<interpolation_direction>;

} // namespace zdr::query

namespace zdr::query::grammar {

class interpolate_clause_rule : public labelled_grammar<zdr::query::interpolation_clause> {
public:
    explicit interpolate_clause_rule(error_context* context);

    zdr::query::symbols_parser<zdr::query::interpolation_type> methods;
    zdr::query::symbols_parser<zdr::query::interpolation_direction> directions;
};

} // namespace zdr::query::grammar
