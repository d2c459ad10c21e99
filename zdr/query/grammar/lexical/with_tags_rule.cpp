/*
 * Builds the clause from eps steps that store a label ahead of the tokens, and expectation points
 * that turn a mismatch into an exception carrying the failure position.
 */
#include "zdr/query/grammar/lexical/with_tags_rule.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

with_tags_rule::with_tags_rule(error_context* context) : labelled_grammar(context, "tags clause")
{
    const auto& kw = keyword_directive();
    const auto text = [this](std::string_view label_text) { return label(label_text); };

    // The label step also runs on the pass that finds no comma and ends the loop, so a missing ']'
    // after a tag is reported as "',' or ']'".
    tag_list %= qi::eps[text("quoted_tag_name or ']'")] >>
                -(quoted_string >>
                  *((qi::eps[text("',' or ']'")] >> qi::lit(',')) > qi::eps[text("quoted_tag_name")] > quoted_string));
    start %= qi::eps[text("WITH")] >>
             ((kw[qi::ascii::no_case["with"]] > qi::eps[text("TAGS")] > kw[qi::ascii::no_case["tags"]] >
               qi::eps[text("'='")] > qi::lit('=') > qi::eps[text("'['")] > qi::lit('[') > tag_list > qi::lit(']')) |
              qi::attr(std::vector<std::string>()));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
