#include "zdr/query/grammar/statements/tag_statements_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

template <typename Record>
tag_change_parser<Record>::tag_change_parser(zqg::error_context* context, const char* name, const char* first_word,
                                             const char* target_word, const char* target_label)
    : tag_change_parser::base_type(statement, name), expect_parser_base{context}, tables(context)
{
    const auto& kw = zqg::keyword_directive();
    tag_list %= quoted_string % qi::lit(',');
    statement = kw[qi::ascii::no_case[first_word]] >
                (qi::eps[zqg::label(this, "TAGS")] >> kw[qi::ascii::no_case["tags"]]) >
                tag_list[zqg::to_member<&Record::tags>{}] >
                (qi::eps[zqg::label(this, target_label)] >> kw[qi::ascii::no_case[target_word]]) >
                tables[zqg::to_member<&Record::tables>{}];
}

template class tag_change_parser<ast::parsed_attach_tags>;
template class tag_change_parser<ast::parsed_detach_tags>;

get_tags_parser::get_tags_parser(zqg::error_context* context)
    : get_tags_parser::base_type(statement, "get tags"), expect_parser_base{context}, tables(context)
{
    const auto& kw = zqg::keyword_directive();
    statement = kw[qi::ascii::no_case["get"]] > (qi::eps[zqg::label(this, "TAGS")] >> kw[qi::ascii::no_case["tags"]]) >
                (qi::eps[zqg::label(this, "FROM")] >> kw[qi::ascii::no_case["from"]]) >
                tables[zqg::to_member<&ast::parsed_get_tags::tables>{}];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_attach_tags_grammar(error_context* context)
{
    return own_statement_grammar(&attach_tags_parser::statement, context, "attach tags", "attach", "to", "TO");
}

statement_grammar make_detach_tags_grammar(error_context* context)
{
    return own_statement_grammar(&detach_tags_parser::statement, context, "detach tags", "detach", "from", "FROM");
}

statement_grammar make_get_tags_grammar(error_context* context)
{
    return own_statement_grammar(&get_tags_parser::statement, context);
}

} // namespace zdr::query::grammar
