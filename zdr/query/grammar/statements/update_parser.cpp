#include "zdr/query/grammar/statements/update_parser.hpp"

#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

namespace {

namespace qi = boost::spirit::qi;
using boost::fusion::at_c;

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

update_rule::update_rule(error_context* context)
    : update_rule::base_type(statement, "update"),
      expect_parser_base{context},
      tables(context),
      time_ranges(context),
      where(context),
      assignments(context)
{
    const auto& kw = keyword_directive();

    head %= kw[qi::ascii::no_case["update"]] > tables;
    set_clause %= (qi::eps[label(this, "SET")] >> kw[qi::ascii::no_case["set"]]) >
                  qi::eps[label(this, "column = value, ...")] > assignments;
    in_clause %= ((qi::eps[label(this, "IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) |
                 qi::attr(zdr::query::time_ranges_clause{});
    statement = (head >> set_clause >> in_clause >>
                 (where | qi::attr(zdr::query::conditional_expression{true})))[build([](auto& a) {
        return ast::parsed_update{std::move(at_c<0>(a)), std::move(at_c<1>(a)), std::move(at_c<2>(a)),
                                  std::move(at_c<3>(a))};
    })];
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar

namespace zdr::query::grammar {

statement_grammar make_update_grammar(error_context* context)
{
    return own_statement_grammar(&update_rule::statement, context);
}

} // namespace zdr::query::grammar
