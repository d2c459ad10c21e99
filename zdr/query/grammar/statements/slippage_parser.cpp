#include "zdr/query/grammar/statements/slippage_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query {

template class symbols_parser<zdr::finance::order_side>;

} // namespace zdr::query

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

slippage_rule::slippage_rule(error_context* context)
    : labelled_grammar(context, "SLIPPAGE"),
      side("side", make_enum_name_table(zdr::finance::order_side_names()), context),
      orderbook(context)
{
    using record = ast::parsed_slippage;
    const auto& kw = keyword_directive();
    // The real-number parser can leave its position inside a number it then
    // refuses (1e309); the sequence around it puts the position back, so a
    // syntax error points at the number's first byte.
    const auto punct = [this](std::string_view text, char ch) { return qi::copy(qi::eps[label(text)] >> qi::lit(ch)); };
    start = kw[qi::ascii::no_case["slippage"]] > punct("'('", '(') > qi::eps[label("ORDERBOOK")] > punct("'('", '(') >
            orderbook.start[to_member<&record::orderbook>{}] > punct("')'", ')') > punct("','", ',') >
            side[to_member<&record::side>{}] > punct("','", ',') > qi::eps[label("floating point number")] >
            qi::no_skip[qi::double_ >> qi::eps][to_member<&record::amount>{}] > punct("')'", ')');
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_slippage_grammar, slippage_rule)

} // namespace zdr::query::grammar
