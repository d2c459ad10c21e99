/*
 * Parses CREATE TABLE by composing small rules for the columns, the shard size, the tags, the TTL
 * and the AS SELECT part. The body rule joins them, and its action make_body checks the
 * combination and fills a record; start then passes that record to make_statement, which adds the
 * table name and the IF NOT EXISTS flag. Both actions write straight into the attribute of the
 * rule they are attached to.
 */
#include "zdr/query/grammar/statements/create_table_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/time/duration_conversions.hpp"

namespace zdr::query::grammar {

namespace {

// The SHARD_SIZE of a duration. A duration too long for the type never reads
// as INFINITE (the largest value): it is stored as the smallest value, which
// the checks after the parse refuse as an overflow.
std::chrono::milliseconds shard_size_of(const zdr::time::duration& d) noexcept
{
    const auto ms = duration_to_milliseconds(d);
    if (ms == ast::parsed_create_table::infinite_shard_size)
        return std::chrono::milliseconds{std::numeric_limits<std::int64_t>::min()};
    return ms;
}

// Builds the body's part of the record; refuses neither or both of the
// column list and AS SELECT.
struct make_body {
    template <typename Attribute, typename Context>
    void operator()(Attribute& a, Context& context, bool& pass) const
    {
        auto& columns = at_c<0>(a);
        auto& select = at_c<4>(a);
        if (columns.has_value() == select.has_value()) {
            // Clearing pass makes body fail, and since start expects body with >, the failure
            // becomes a syntax error. «CREATE TABLE t (a INT64) AS SELECT ...» has both parts and
            // ends here.
            pass = false;
            return;
        }
        ast::parsed_create_table& record = at_c<0>(context.attributes);
        record.columns = columns ? std::move(*columns) : std::vector<column_description>{};
        record.shard_size = at_c<1>(a);
        record.tags = std::move(at_c<2>(a));
        record.ttl = at_c<3>(a);
        // The record's select is cleared on the column path, so its being set tells the two forms
        // of the statement apart.
        if (select)
            record.select = std::move(*select);
        else
            record.select.reset();
    }
};

// Completes the record from the flag, the table name and the body, in that order of attributes.
struct make_statement {
    template <typename Attribute, typename Context>
    void operator()(Attribute& a, Context& context, bool&) const
    {
        ast::parsed_create_table& record = at_c<0>(context.attributes);
        // The whole record is replaced first; assigned later, it would overwrite the flag and the
        // name set below.
        record = std::move(at_c<2>(a));
        record.if_not_exists = at_c<0>(a);
        record.table_name = std::move(at_c<1>(a));
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

create_table_parser::create_table_parser(error_context* context)
    : labelled_grammar(context, "create table"),
      column_definition(context),
      tags_clause(context),
      select_grammar(context)
{
    const auto& kw = keyword_directive();

    column_definitions %= (column_definition >> qi::eps[label("',' or ')'")]) % qi::lit(',');
    // Only the "(" may fail quietly, which lets body treat the list as optional. After it, a bad
    // column or a missing ")" is a syntax error.
    column_list %= qi::lit('(') > column_definitions > qi::lit(')');

    shard_size_duration_value = shard_size_duration[assign(&shard_size_of)];
    shard_size_infinite %=
        kw[qi::ascii::no_case["infinite"]] >> qi::attr(ast::parsed_create_table::infinite_shard_size);
    // Each alternative yields milliseconds, and INFINITE is tried only when no duration can be
    // read.
    shard_size_value %= shard_size_duration_value | shard_size_infinite;
    // The label stands before the alternatives, so it is stored whether or not the clause is
    // written. The default applies only when the keyword is absent; a keyword without a value is a
    // syntax error.
    shard_size_clause %=
        qi::eps[label("SHARD_SIZE")] >>
        ((kw[qi::ascii::no_case["shard_size"]] > -qi::lit('=') > qi::eps[label("shard_size")] > shard_size_value) |
         qi::attr(ast::parsed_create_table::default_shard_size));

    ttl_value = ttl_duration[assign(&duration_to_seconds)];
    ttl_clause %=
        qi::eps[label("TTL")] >> ((kw[qi::ascii::no_case["ttl"]] > -qi::lit('=') > qi::eps[label("ttl")] > ttl_value) |
                                  qi::attr(std::chrono::seconds{0}));

    as_select %= qi::ascii::no_case["as"] > select_grammar;

    // The optional parts still fill their places among the attributes, so the select is at index 4
    // even when no column list was written.
    body = (-column_list >> shard_size_clause >> tags_clause >> ttl_clause >> -as_select)[make_body{}];

    // The last label makes a missing name after EXISTS report "table_name"; without IF, the label
    // set by start stays in force.
    if_not_exists %=
        (kw[qi::ascii::no_case["if"]] > qi::eps[label("NOT")] > kw[qi::ascii::no_case["not"]] >
         qi::eps[label("EXISTS")] > kw[qi::ascii::no_case["exists"]] > qi::eps[label("table_name")] > qi::attr(true)) |
        qi::attr(false);

    // The >> steps up to TABLE fail quietly. The group after it opens with an eps that matches on
    // any input, so each > inside it is binding.
    start = (kw[qi::ascii::no_case["create"]] >> qi::eps[label("TABLE, AGGREGATED TABLE or USER")] >>
             kw[qi::ascii::no_case["table"]] >>
             (qi::eps[label("[IF NOT EXISTS] table_name")] > if_not_exists > identifier >
              qi::eps[label("($timestamp, column_name, ...) or SELECT")] > body))[make_statement{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_create_table_grammar, create_table_parser)

} // namespace zdr::query::grammar
