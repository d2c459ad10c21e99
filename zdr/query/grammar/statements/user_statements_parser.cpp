#include "zdr/query/grammar/statements/user_statements_parser.hpp"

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

void grammar::define_user_name_list(qi::rule<grammar_iterator, std::vector<std::string>(), space_skipper>& list,
                                    const quoted_string_rule& quoted_string)
{
    list %= quoted_string % qi::lit(',');
}

template <typename Record>
user_list_statement_parser<Record>::user_list_statement_parser(zqg::error_context* context, const char* name,
                                                               const char* first_word, const char* family_label)
    : user_list_statement_parser::base_type(statement, name), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    zqg::define_user_name_list(user_names, quoted_string);
    statement = kw[qi::ascii::no_case[first_word]] >> qi::eps[zqg::label(this, family_label)] >>
                kw[qi::ascii::no_case["user"]] > qi::eps[zqg::label(this, "quoted_user_name, ...")] >
                user_names[zqg::to_member<&Record::user_names>{}];
}

template class user_list_statement_parser<ast::parsed_drop_user>;
template class user_list_statement_parser<ast::parsed_show_users>;

show_users_parser::show_users_parser(zqg::error_context* context)
    : show_users_parser::base_type(statement, "show users"), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    statement =
        kw[qi::ascii::no_case["show"]] >> qi::eps[zqg::label(this, show_label)] >> kw[qi::ascii::no_case["users"]];
}

reload_user_config_parser::reload_user_config_parser(zqg::error_context* context)
    : reload_user_config_parser::base_type(statement, "reload user config"), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    statement =
        kw[qi::ascii::no_case["reload"]] > qi::eps[label("USER CONFIG")] > kw[qi::ascii::no_case["user"]] >
        kw[qi::ascii::no_case["config"]] >
        -(qi::eps[label("FROM")] >> kw[qi::ascii::no_case["from"]] > qi::eps[label("FILE 'filename'")] >
          kw[qi::ascii::no_case["file"]] > quoted_string[zqg::to_member<&ast::parsed_reload_user_config::file_name>{}]);
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_show_user_grammar(error_context* context)
{
    return own_statement_grammar(&show_user_parser::statement, context, "show user", "show", show_label.data());
}

statement_grammar make_show_users_grammar(error_context* context)
{
    return own_statement_grammar(&show_users_parser::statement, context);
}

statement_grammar make_drop_user_grammar(error_context* context)
{
    return own_statement_grammar(&drop_user_parser::statement, context, "drop user", "drop",
                                 "TABLE, USER or USER_PROPERTY");
}

statement_grammar make_reload_user_config_grammar(error_context* context)
{
    return own_statement_grammar(&reload_user_config_parser::statement, context);
}

} // namespace zdr::query::grammar
