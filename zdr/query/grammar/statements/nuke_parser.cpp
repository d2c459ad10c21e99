/*
 * Parses NUKE BUCKET in its two forms, each built by its own rule into the same record, with the
 * members of the other form left empty or zero. The shared words come first in start, which then
 * tries the two rules in turn.
 */
#include "zdr/query/grammar/statements/nuke_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

nuke_bucket_rule::nuke_bucket_rule(error_context* context) : labelled_grammar(context, "nuke bucket")
{
    const auto& kw = keyword_directive();

    // Accumulates with an overflow test: the whole int64 range, nothing more.
    offset_rule %= qi::int_parser<std::int64_t, 10, 1, -1>();

    by_id = (kw[qi::ascii::no_case["id"]] > (qi::eps[label("id")] >> quoted_string))[build([](std::string& name) {
        return ast::parsed_nuke{std::move(name), {}, 0};
    })];
    // The words and labels add no attribute, so a holds just the offset and the table, in input
    // order, while the record wants the table first: "OFFSET 5 FROM TABLE t" gives {"", "t", 5}.
    by_offset = (kw[qi::ascii::no_case["offset"]] > qi::eps[label("offset")] > offset_rule > qi::eps[label("FROM")] >
                 kw[qi::ascii::no_case["from"]] > qi::eps[label("TABLE")] > kw[qi::ascii::no_case["table"]] >
                 qi::eps[label("table_name")] > identifier)[build([](auto& a) {
        return ast::parsed_nuke{{}, std::move(at_c<1>(a)), at_c<0>(a)};
    })];
    // A missing ID keyword fails quietly, which lets by_offset be tried; past its keyword, either
    // form is committed.
    start %= kw[qi::ascii::no_case["nuke"]] > qi::eps[label("BUCKET")] > kw[qi::ascii::no_case["bucket"]] >
             qi::eps[label("WITH")] > kw[qi::ascii::no_case["with"]] >
             (qi::eps[label("ID or OFFSET")] >> (by_id | by_offset));
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_nuke_grammar, nuke_bucket_rule)

} // namespace zdr::query::grammar
