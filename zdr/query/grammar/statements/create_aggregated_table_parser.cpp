/*
 * Parses CREATE AGGREGATED TABLE in three stages: head reads the table name and columns, clauses
 * reads the optional settings, and start adds the window and the function list. Both head and
 * clauses yield a full record in which only their own fields are filled, and start merges the two
 * into its result.
 */
#include "zdr/query/grammar/statements/create_aggregated_table_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/time/duration_conversions.hpp"

namespace zdr::query::grammar {

namespace {

constexpr std::uint64_t default_sample_size = 1000;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

create_aggregated_table_parser::create_aggregated_table_parser(error_context* context)
    : labelled_grammar(context, "create aggregated table"),
      column_definition(context),
      window(context),
      functions(context),
      tags(context)
{
    const auto& kw = keyword_directive();

    // The first operand of > may fail quietly, so without IF the second alternative yields false.
    // Once IF is read, NOT and EXISTS must follow.
    if_not_exists %= (kw[qi::ascii::no_case["if"]] > qi::eps[label("NOT")] > kw[qi::ascii::no_case["not"]] >
                      qi::eps[label("EXISTS")] > kw[qi::ascii::no_case["exists"]] > qi::attr(true)) |
                     qi::attr(false);
    // column_definition raises a syntax error when no column name follows, so neither an empty
    // list nor a trailing comma, as in «(a INT64,)», gets through.
    column_list %= (column_definition >> qi::eps[label("',' or ')'")]) % qi::lit(',');
    // The label is a semantic action, and with a plain = an action in the expression turns off
    // automatic attribute passing; %= keeps the number flowing into the rule's value. A number too
    // large for 64 bits is a syntax error and does not fall back to the default.
    sample_size %= ((qi::eps[label("SAMPLE_SIZE")] >> kw[qi::ascii::no_case["sample_size"]]) > -qi::lit('=') >
                    qi::eps[label("sample_size")] > qi::uint_parser<std::uint64_t>()) |
                   qi::attr(default_sample_size);
    // Shared by watermark and ttl, which store a bare count: one hour comes out as 3600.
    duration_seconds = duration[assign([](const zdr::time::duration& d) { return duration_to_seconds(d).count(); })];
    watermark %= ((qi::eps[label("WATERMARK")] >> kw[qi::ascii::no_case["watermark"]]) > -qi::lit('=') >
                  qi::eps[label("watermark (with duration unit)")] > duration_seconds) |
                 qi::attr(std::int64_t{0});
    ttl %= ((qi::eps[label("TTL")] >> kw[qi::ascii::no_case["ttl"]]) > -qi::lit('=') >
            qi::eps[label("ttl (with duration unit)")] > duration_seconds) |
           qi::attr(std::int64_t{0});

    head = ((kw[qi::ascii::no_case["create"]] >> kw[qi::ascii::no_case["aggregated"]]) > qi::eps[label("TABLE")] >
            kw[qi::ascii::no_case["table"]] > if_not_exists > qi::eps[label("table_name")] > identifier >
            qi::eps[label("(column_name column_type, ...)")] > qi::lit('(') > column_list >
            qi::lit(')'))[build([](auto& a) {
        ast::parsed_create_aggregated_table record;
        record.if_not_exists = at_c<0>(a);
        record.table_name = std::move(at_c<1>(a));
        record.columns = std::move(at_c<2>(a));
        return record;
    })];
    clauses = (sample_size >> watermark >> tags >> ttl)[build([](auto& a) {
        ast::parsed_create_aggregated_table record;
        record.sample_size = at_c<0>(a);
        record.watermark = at_c<1>(a);
        record.tags = std::move(at_c<2>(a));
        record.ttl = at_c<3>(a);
        return record;
    })];
    start = (head > clauses > window > qi::ascii::no_case["as"] > qi::ascii::no_case["select"] >
             functions)[build([](auto& a) {
        // The head's record is the base, and the settings are copied over field by field. A
        // setting added to clauses must be copied here too, or its value is lost.
        ast::parsed_create_aggregated_table record = std::move(at_c<0>(a));
        const ast::parsed_create_aggregated_table& options = at_c<1>(a);
        record.sample_size = options.sample_size;
        record.watermark = options.watermark;
        record.tags = options.tags;
        record.ttl = options.ttl;
        ast::parsed_window& window_clause = at_c<2>(a);
        record.partition_columns = std::move(window_clause.partition_by);
        record.window_size = window_clause.size;
        record.hop_size = window_clause.hop;
        record.functions = std::move(at_c<3>(a));
        return record;
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_create_aggregated_table_grammar, create_aggregated_table_parser)

} // namespace zdr::query::grammar
