/*
 * Turns ATTACH TAGS, DETACH TAGS and GET TAGS into parsed records. One constructor template serves
 * the first two, which differ only in their words and label, while GET TAGS has a constructor of
 * its own. As the text matches, label actions note what is expected next and to_member actions
 * write the tag and table lists into the record.
 */
#include "zdr/query/grammar/statements/tag_statements_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

template <typename Record>
tag_change_parser<Record>::tag_change_parser(error_context* context, const char* name, const char* first_word,
                                             const char* target_word, const char* target_label)
    : labelled_grammar<Record>(context, name), tables(context)
{
    const auto& kw = keyword_directive();
    tag_list %= quoted_string % qi::lit(',');
    // A rule set with `=` gets no automatic attribute once its expression holds semantic actions,
    // so a part added here without its own to_member would be parsed and lost.
    this->start = kw[qi::ascii::no_case[first_word]] >
                  (qi::eps[this->label("TAGS")] >> kw[qi::ascii::no_case["tags"]]) >
                  tag_list[to_member<&Record::tags>{}] >
                  (qi::eps[this->label(target_label)] >> kw[qi::ascii::no_case[target_word]]) >
                  tables[to_member<&Record::tables>{}];
}

// The constructor body is visible only here, so a further Record needs its own instantiation line
// or its users fail to link.
template class tag_change_parser<ast::parsed_attach_tags>;
template class tag_change_parser<ast::parsed_detach_tags>;

get_tags_parser::get_tags_parser(error_context* context) : labelled_grammar(context, "get tags"), tables(context)
{
    const auto& kw = keyword_directive();
    start = kw[qi::ascii::no_case["get"]] > (qi::eps[label("TAGS")] >> kw[qi::ascii::no_case["tags"]]) >
            (qi::eps[label("FROM")] >> kw[qi::ascii::no_case["from"]]) >
            tables[to_member<&ast::parsed_get_tags::tables>{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_attach_tags_grammar, attach_tags_parser, "attach tags", "attach", "to", "TO")

ZDR_STATEMENT_GRAMMAR(make_detach_tags_grammar, detach_tags_parser, "detach tags", "detach", "from", "FROM")

ZDR_STATEMENT_GRAMMAR(make_get_tags_grammar, get_tags_parser)

} // namespace zdr::query::grammar
