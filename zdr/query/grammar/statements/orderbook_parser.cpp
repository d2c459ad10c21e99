#include "zdr/query/grammar/statements/orderbook_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

orderbook_parser::orderbook_parser(zqg::error_context* context)
    : orderbook_parser::base_type(statement, "ORDERBOOK"),
      expect_parser_base{context},
      engine("engine", zqg::make_enum_name_table(zdr::finance::execution_engine_type_names()), context),
      mode("mode", zqg::make_enum_name_table(zdr::finance::execution_mode_names()), context),
      select(context),
      level(context)
{
    using record = ast::parsed_orderbook;
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    const auto punct = [this](std::string_view text, char ch) {
        return qi::copy(qi::eps[zqg::label(this, text)] >> qi::lit(ch));
    };

    zqg::define_orderbook_time_rules(*this);

    engine_clause %=
        punct("','", ',') > (qi::eps[label("ENGINE")] >> kw[qi::ascii::no_case["engine"]]) > punct("'='", '=') > engine;
    product_clause %= punct("','", ',') > (qi::eps[label("PRODUCT")] >> kw[qi::ascii::no_case["product"]]) >
                      punct("'='", '=') > quoted_string;
    mode_clause %=
        punct("','", ',') > (qi::eps[label("MODE")] >> kw[qi::ascii::no_case["mode"]]) > punct("'='", '=') > mode;

    statement = kw[qi::ascii::no_case["orderbook"]] > punct(orderbook_label, '(') > punct("SELECT", '(') >
                select[zqg::to_member<&record::subquery>{}] > punct("')'", ')') > punct("','", ',') >
                (qi::eps[label(orderbook_time_label)] >> time_definition[zqg::to_member<&record::time_definition>{}]) >
                -offsets[zqg::to_member<&record::offsets>{}] > engine_clause[zqg::to_member<&record::engine>{}] >
                product_clause[zqg::to_member<&record::product>{}] > mode_clause[zqg::to_member<&record::mode>{}] >
                level[zqg::to_member<&record::level>{}] > punct("')'", ')');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_orderbook_grammar(error_context* context)
{
    return own_statement_grammar(&orderbook_parser::statement, context);
}

} // namespace zdr::query::grammar
