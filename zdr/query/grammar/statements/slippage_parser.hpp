// The grammar "SLIPPAGE": the slippage of an order against a book that an
// embedded ORDERBOOK statement rebuilds.
//
//   slippage := KW SLIPPAGE > (label "'('" "(") > label "ORDERBOOK" > (label "'('" "(")
//               > orderbook > (label "')'" ")") > (label "','" ",") > side
//               > (label "','" ",") > label "floating point number" > real
//               > (label "')'" ")")
//   side     := BUY | SELL      (any case, no word boundary; label "side (one of BUY or SELL)")
//
// The real number takes a sign, a fraction, an exponent, nan and inf; a
// value beyond the double range is refused. Without SLIPPAGE the grammar
// fails quietly; after it every mismatch is a syntax error naming the label
// stored last. A statement inside the double parenthesis that is not
// ORDERBOOK reports "'('".
#pragma once

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/statements/orderbook_parser.hpp"

namespace zdr::query {

extern template class symbols_parser<zdr::finance::order_side>;

} // namespace zdr::query

namespace zdr::query::grammar {

class slippage_rule : public labelled_grammar<ast::parsed_slippage> {
public:
    explicit slippage_rule(error_context* context);

    symbols_parser<zdr::finance::order_side> side;
    orderbook_parser orderbook;
};

} // namespace zdr::query::grammar
