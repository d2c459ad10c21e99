/*
 * Parses DROP USER, SHOW USER, SHOW USERS and RELOAD USER CONFIG. The first two share a
 * constructor template and the name list set up by define_user_name_list, which the ALTER USER
 * grammar calls as well. SHOW USER and SHOW USERS fill the same record type, but only SHOW USER
 * writes names into it.
 */
#include "zdr/query/grammar/statements/user_statements_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/show_statements_parser.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

void define_user_name_list(skipping_rule<std::vector<std::string>()>& list, const quoted_string_rule& quoted_string)
{
    // At least one name is required, so a match never yields an empty list; 'a','a' yields two
    // entries.
    list %= quoted_string % qi::lit(',');
}

template <typename Record>
user_list_statement_parser<Record>::user_list_statement_parser(error_context* context, const char* name,
                                                               const char* first_word, const char* family_label)
    : labelled_grammar<Record>(context, name)
{
    const auto& kw = keyword_directive();
    define_user_name_list(user_names, quoted_string);
    this->start = kw[qi::ascii::no_case[first_word]] >> qi::eps[this->label(family_label)] >>
                  kw[qi::ascii::no_case["user"]] > qi::eps[this->label("quoted_user_name, ...")] >
                  user_names[to_member<&Record::user_names>{}];
}

// These lines pair with the extern template declarations in the header; a new Record needs both.
template class user_list_statement_parser<ast::parsed_drop_user>;
template class user_list_statement_parser<ast::parsed_show_users>;

show_users_parser::show_users_parser(error_context* context) : labelled_grammar(context, "show users")
{
    const auto& kw = keyword_directive();
    // Joined by `>>` throughout, so no mismatch throws. USER and USERS are matched as whole words,
    // so neither SHOW form can take the other's text, whichever is tried first.
    start = kw[qi::ascii::no_case["show"]] >> qi::eps[label(show_label)] >> kw[qi::ascii::no_case["users"]];
}

reload_user_config_parser::reload_user_config_parser(error_context* context)
    : labelled_grammar(context, "reload user config")
{
    const auto& kw = keyword_directive();
    // RELOAD commits at once: the word alone already throws. "USER CONFIG" stays the label for
    // both words, as "FILE 'filename'" does for FILE and the path. Without FROM, file_name is left
    // untouched; FROM with nothing after it throws.
    start = kw[qi::ascii::no_case["reload"]] > qi::eps[label("USER CONFIG")] > kw[qi::ascii::no_case["user"]] >
            kw[qi::ascii::no_case["config"]] >
            -(qi::eps[label("FROM")] >> kw[qi::ascii::no_case["from"]] > qi::eps[label("FILE 'filename'")] >
              kw[qi::ascii::no_case["file"]] > quoted_string[to_member<&ast::parsed_reload_user_config::file_name>{}]);
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_show_user_grammar, show_user_parser, "show user", "show", show_label.data())

ZDR_STATEMENT_GRAMMAR(make_show_users_grammar, show_users_parser)

ZDR_STATEMENT_GRAMMAR(make_drop_user_grammar, drop_user_parser, "drop user", "drop", "TABLE, USER or USER_PROPERTY")

ZDR_STATEMENT_GRAMMAR(make_reload_user_config_grammar, reload_user_config_parser)

} // namespace zdr::query::grammar
