/*
 * Builds the COPY grammar from a SELECT, a quoted path, a file format in its export flavour and
 * the overwrite flag, and packs the four results into one record.
 */
#include "zdr/query/grammar/statements/copy_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/shared_literals.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

copy_select_parser::copy_select_parser(error_context* context)
    : labelled_grammar(context, "copy table"),
      select_grammar(context),
      format(context, file_format_flavour::export_format)
{
    const auto& kw = keyword_directive();

    // When no boolean follows the word, the inner sequence gives back an "=" it has read and the
    // inner attr(true) matches instead. The outer attr(true) serves a statement without OVERWRITE.
    overwrite %=
        (kw[qi::ascii::no_case["overwrite"]] >> ((-qi::lit('=') >> boolean_literal) | qi::attr(true))) | qi::attr(true);
    start = (kw[qi::ascii::no_case["copy"]] > qi::eps[label("(SELECT...)")] > qi::lit('(') > select_grammar >
             (qi::eps[label("')'")] >> qi::lit(')')) > (qi::eps[label("'INTO'")] >> qi::ascii::no_case["into"]) >
             qi::eps[label("output file path")] > quoted_string >
             (qi::eps[label("'FORMAT'")] >> qi::ascii::no_case["format"]) > -qi::lit('=') > qi::eps[label("format")] >
             format > overwrite)[build([](auto& a) {
        // Labels and literals carry no attribute, so the indices count only the select, path,
        // format and overwrite. A new part with a value shifts those after it.
        return ast::parsed_copy_select{std::move(at_c<0>(a)), std::move(at_c<1>(a)), at_c<2>(a), at_c<3>(a)};
    })];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_copy_grammar, copy_select_parser)

} // namespace zdr::query::grammar
