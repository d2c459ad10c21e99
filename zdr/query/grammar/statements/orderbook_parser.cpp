/*
 * Parses the ORDERBOOK clause into its record, one action per member, in a fixed order of parts.
 * The constructor sets up the word tables for engine and mode, has the time and offset rules
 * defined elsewhere, builds a rule for each named setting, and joins them all in start.
 */
#include "zdr/query/grammar/statements/orderbook_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

orderbook_parser::orderbook_parser(error_context* context)
    : labelled_grammar(context, "ORDERBOOK"),
      engine("engine", make_enum_name_table(zdr::finance::execution_engine_type_names()), context),
      mode("mode", make_enum_name_table(zdr::finance::execution_mode_names()), context),
      select(context),
      level(context)
{
    using record = ast::parsed_orderbook;
    const auto& kw = keyword_directive();
    // Stores the label and reads the character as one unit. The qi::copy is needed because a
    // Spirit expression refers to its temporary parts, which would be gone once the lambda
    // returns.
    const auto punct = [this](std::string_view text, char ch) { return qi::copy(qi::eps[label(text)] >> qi::lit(ch)); };

    // Rules are used by reference, so start may name these, but they must be defined before the
    // first parse.
    define_orderbook_time_rules(*this);

    engine_clause %=
        punct("','", ',') > (qi::eps[label("ENGINE")] >> kw[qi::ascii::no_case["engine"]]) > punct("'='", '=') > engine;
    product_clause %= punct("','", ',') > (qi::eps[label("PRODUCT")] >> kw[qi::ascii::no_case["product"]]) >
                      punct("'='", '=') > quoted_string;
    mode_clause %=
        punct("','", ',') > (qi::eps[label("MODE")] >> kw[qi::ascii::no_case["mode"]]) > punct("'='", '=') > mode;

    // OFFSETS may be missing: its rule gives back the comma when the keyword does not follow, so
    // engine_clause can read that same comma.
    start = kw[qi::ascii::no_case["orderbook"]] > punct(orderbook_label, '(') > punct("SELECT", '(') >
            select[to_member<&record::subquery>{}] > punct("')'", ')') > punct("','", ',') >
            (qi::eps[label(orderbook_time_label)] >> time_definition[to_member<&record::time_definition>{}]) >
            -offsets[to_member<&record::offsets>{}] > engine_clause[to_member<&record::engine>{}] >
            product_clause[to_member<&record::product>{}] > mode_clause[to_member<&record::mode>{}] >
            level[to_member<&record::level>{}] > punct("')'", ')');
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_orderbook_grammar, orderbook_parser)

} // namespace zdr::query::grammar
