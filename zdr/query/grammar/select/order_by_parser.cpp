#include "zdr/query/grammar/select/order_by_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

order_by_parser::order_by_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "ORDER BY"), expression{context}
{
    namespace zqg = ::zdr::query::grammar;
    const auto& kw = zqg::keyword_directive();

    directions.add("asc", ast::sort_order::asc)("desc", ast::sort_order::desc);

    item = (expression >> (directions | qi::attr(ast::sort_order::asc)))[zqg::build([](auto& a) {
        return ast::order_by_clause{std::move(at_c<0>(a)), at_c<1>(a)};
    })];

    start %= kw[qi::ascii::no_case["order"]] > qi::eps[label("BY")] > kw[qi::ascii::no_case["by"]] >
             qi::eps[label(items_label)] > (item % qi::lit(','));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
