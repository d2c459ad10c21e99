#include "zdr/query/grammar/statements/table_maintenance_parsers.hpp"

#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

namespace {

namespace qi = boost::spirit::qi;
using boost::fusion::at_c;

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

drop_table_rule::drop_table_rule(error_context* context)
    : drop_table_rule::base_type(statement, "drop table"), expect_parser_base{context}, tables(context)
{
    const auto& kw = keyword_directive();

    if_exists %= (kw[qi::ascii::no_case["if"]] > qi::eps[label(this, "EXISTS")] > kw[qi::ascii::no_case["exists"]] >
                  qi::attr(true)) |
                 qi::attr(false);
    statement = ((kw[qi::ascii::no_case["drop"]] >> qi::eps[label(this, "TABLE, USER or USER_PROPERTY")] >>
                  kw[qi::ascii::no_case["table"]]) > if_exists > tables)[build([](auto& a) {
        return ast::parsed_drop_table{at_c<0>(a), std::move(at_c<1>(a))};
    })];
}

repair_table_rule::repair_table_rule(error_context* context)
    : repair_table_rule::base_type(statement, "repair table"),
      expect_parser_base{context},
      tables(context),
      time_ranges(context)
{
    const auto& kw = keyword_directive();

    index_form %= kw[qi::ascii::no_case["index"]] >> qi::attr(ast::parsed_repair_table{{}, {}, 1});
    range_form = ((kw[qi::ascii::no_case["in"]] > time_ranges) | qi::attr(time_ranges_spec{}))[build([](auto& ranges) {
        return ast::parsed_repair_table{{}, std::move(ranges), 0};
    })];
    statement = ((kw[qi::ascii::no_case["repair"]] >> qi::eps[label(this, "TABLE")] >>
                  kw[qi::ascii::no_case["table"]]) > tables > (index_form | range_form))[build([](auto& a) {
        ast::parsed_repair_table record = std::move(at_c<1>(a));
        record.tables = std::move(at_c<0>(a));
        return record;
    })];
}

trim_table_rule::trim_table_rule(error_context* context)
    : trim_table_rule::base_type(statement, "trim table"),
      expect_parser_base{context},
      tables(context),
      time_ranges(context)
{
    const auto& kw = keyword_directive();

    in_clause %=
        ((qi::eps[label(this, "IN")] >> kw[qi::ascii::no_case["in"]]) > time_ranges) | qi::attr(time_ranges_spec{});
    statement = (kw[qi::ascii::no_case["trim"]] > qi::eps[label(this, "TABLE")] > kw[qi::ascii::no_case["table"]] >
                 tables > in_clause)[build([](auto& a) {
        return ast::parsed_trim{std::move(at_c<0>(a)), std::move(at_c<1>(a))};
    })];
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
