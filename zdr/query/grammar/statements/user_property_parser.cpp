#include "zdr/query/grammar/statements/user_property_parser.hpp"

#include <boost/fusion/include/std_pair.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/show_statements_parser.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

set_user_properties_parser::set_user_properties_parser(zqg::error_context* context)
    : set_user_properties_parser::base_type(statement, "set user properties"), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    pair %= identifier > (qi::eps[label("'='")] >> qi::lit('=')) > qi::eps[label("'value'")] > quoted_string;
    const zqg::push_member<&ast::parsed_set_user_properties::properties> push;
    statement = kw[qi::ascii::no_case["set"]] >> qi::eps[label("USER_PROPERTY")] >>
                kw[qi::ascii::no_case["user_property"]] > qi::eps[label("key='value', ...")] > pair[push] >
                *((qi::eps[label("','")] >> qi::lit(',')) > qi::eps[label("key='value', ...")] > pair[push]);
}

template <typename Record>
user_property_keys_parser<Record>::user_property_keys_parser(zqg::error_context* context, const char* name,
                                                             const char* first_word, const char* family_label)
    : user_property_keys_parser::base_type(statement, name), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    key_list %= identifier % qi::lit(',');
    statement = kw[qi::ascii::no_case[first_word]] >> qi::eps[zqg::label(this, family_label)] >>
                kw[qi::ascii::no_case["user_property"]] > qi::eps[zqg::label(this, "key, ...")] >
                key_list[zqg::to_member<&Record::keys>{}];
}

template class user_property_keys_parser<ast::parsed_drop_user_properties>;
template class user_property_keys_parser<ast::parsed_show_user_properties>;

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_show_user_properties_grammar(error_context* context)
{
    return own_statement_grammar(&show_user_properties_parser::statement, context, "show user properties", "show",
                                 show_label.data());
}

statement_grammar make_drop_user_properties_grammar(error_context* context)
{
    return own_statement_grammar(&drop_user_properties_parser::statement, context, "drop user properties", "drop",
                                 "TABLE, USER or USER_PROPERTY");
}

statement_grammar make_set_user_properties_grammar(error_context* context)
{
    return own_statement_grammar(&set_user_properties_parser::statement, context);
}

} // namespace zdr::query::grammar
