// The grammars of CREATE USER and ALTER USER.
//
//   create user := KW CREATE label "TABLE, AGGREGATED TABLE or USER" KW USER
//                  > label "quoted_user_name" > quoted string
//                  > [label "UID" KW UID > ["="] > label "user_id" > uint32]
//                  > label "USER_SECURITY_FILE" > KW USER_SECURITY_FILE > ["="]
//                  > label "'file_name'" > quoted string
//                  > label "PRIVILEGES, SUPERUSER, DISABLED"
//                  > [label "PRIVILEGES" KW PRIVILEGES > ["="] > label "privilege, ..." > privileges]
//                  > [label "SUPERUSER" KW SUPERUSER] > [label "DISABLED" KW DISABLED]
//   alter user  := KW ALTER label "TABLE or USER" KW USER
//                  > label "quoted_user_name, ..." > user list
//                  > label "ADD PRIVILEGES, DROP PRIVILEGES or SET PRIVILEGES" > [ADD | DROP | SET]
//                  > [label "PRIVILEGES" KW PRIVILEGES > ["="] > label "privilege, ..." > privileges]
//                  > [KW SUPERUSER > label "'='" > "=" > label "TRUE or FALSE" > boolean]
//                  > [KW DISABLED > label "'='" > "=" > label "TRUE or FALSE" > boolean]
//
// The clauses stand in this order only; one written out of order is left
// unread (and refused as text after the statement). Until USER every
// mismatch is quiet; after it a mismatch is a syntax error naming the
// label stored last. The quoted literals after the user names may be key
// material: syntax-error reports mask them (secret_literals.hpp).
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/privileges_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class create_user_parser : public labelled_grammar<ast::parsed_create_user> {
public:
    explicit create_user_parser(error_context* context);

    quoted_string_rule user_name;
    quoted_string_rule security_file;
    privileges_rule privileges;
};

class alter_user_parser : public labelled_grammar<ast::parsed_alter_user> {
public:
    explicit alter_user_parser(error_context* context);

    quoted_string_rule quoted_string;
    rule<std::vector<std::string>()> user_names;
    symbols_parser<zdr::auth::user_privileges_cmd> command;
    privileges_rule privileges;
    rule<bool()> boolean;
};

} // namespace zdr::query::grammar
