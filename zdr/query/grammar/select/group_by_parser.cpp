#include "zdr/query/grammar/select/group_by_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

group_by_parser::group_by_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "GROUP BY"), with_day_start(context), with_start(context)
{
    namespace zqg = ::zdr::query::grammar;
    const auto& kw = zqg::keyword_directive();

    // The variant's alternative order is not the order of the tries: each
    // form stores its own alternative.
    item = with_day_start[zqg::assign([](const ast::duration_with_day_start& s) { return ast::group_by_item{s}; })] |
           with_start[zqg::assign([](const ast::duration_with_start& s) { return ast::group_by_item{s}; })] |
           duration[zqg::assign([](const zdr::time::duration& d) { return ast::group_by_item{d}; })] |
           column[zqg::build([](identifier& c) { return ast::group_by_item{std::move(c)}; })];

    start %= kw[qi::ascii::no_case["group"]] > qi::eps[label("BY")] > kw[qi::ascii::no_case["by"]] >
             qi::eps[label(items_label)] > (item % qi::lit(','));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
