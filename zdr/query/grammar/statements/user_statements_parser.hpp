// The grammars of DROP USER, SHOW USER, SHOW USERS and RELOAD USER CONFIG.
//
//   drop user   := KW DROP label "TABLE, USER or USER_PROPERTY" KW USER
//                  > label "quoted_user_name, ..." > user list
//   show user   := KW SHOW label SHOW KW USER > label "quoted_user_name, ..." > user list
//   show users  := KW SHOW label SHOW KW USERS                 (no user names)
//   reload      := KW RELOAD > label "USER CONFIG" > KW USER > KW CONFIG
//                  > [label "FROM" KW FROM > label "FILE 'filename'" > KW FILE
//                     > quoted string]
//   user list   := quoted string ("," quoted string)*
//
// Until the words that set the form apart every mismatch is quiet; after
// them a mismatch is a syntax error naming the label stored last. A ","
// not followed by a quoted name ends the list before it. Names and the
// path are kept as written (unescaped); FROM FILE '' reads as no file.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

// One quoted name, then more after ","; a "," without a name after it is
// left unread.
void define_user_name_list(skipping_rule<std::vector<std::string>()>& list, const quoted_string_rule& quoted_string);

// DROP USER and SHOW USER: a first word, a family label, USER, a name list.
template <typename Record>
class user_list_statement_parser : public labelled_grammar<Record> {
public:
    user_list_statement_parser(error_context* context, const char* name, const char* first_word,
                               const char* family_label);

    quoted_string_rule quoted_string;
    skipping_rule<std::vector<std::string>()> user_names;
};

using drop_user_parser = user_list_statement_parser<ast::parsed_drop_user>;
using show_user_parser = user_list_statement_parser<ast::parsed_show_users>;

extern template class user_list_statement_parser<ast::parsed_drop_user>;
extern template class user_list_statement_parser<ast::parsed_show_users>;

class show_users_parser : public labelled_grammar<ast::parsed_show_users> {
public:
    explicit show_users_parser(error_context* context);
};

class reload_user_config_parser : public labelled_grammar<ast::parsed_reload_user_config> {
public:
    explicit reload_user_config_parser(error_context* context);

    quoted_string_rule quoted_string;
};

} // namespace zdr::query::grammar
