/*
 * Builds the CREATE USER and ALTER USER rules, two long chains of clauses in a fixed order. `>>`
 * binds tighter than `>`, so the opening words form one group that can fail without a throw, and
 * an optional clause can likewise be skipped until its first word has matched. Values reach the
 * record through actions, so a clause that is left out does not touch its member.
 */
#include "zdr/query/grammar/statements/user_account_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/statements/user_statements_parser.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

create_user_parser::create_user_parser(error_context* context)
    : labelled_grammar(context, "create user"), privileges(context)
{
    using record = ast::parsed_create_user;
    const auto& kw = keyword_directive();
    // `UID = 7` and `UID 7` both store 7. `UID x` throws under the label "user_id", and so does
    // 4294967296, one past the largest 32-bit value. SUPERUSER and DISABLED take no value here:
    // the word alone sets the member to true.
    start =
        kw[qi::ascii::no_case["create"]] >> qi::eps[label("TABLE, AGGREGATED TABLE or USER")] >>
        kw[qi::ascii::no_case["user"]] > qi::eps[label("quoted_user_name")] >
        user_name[to_member<&record::user_name>{}] >
        -(qi::eps[label("UID")] >> kw[qi::ascii::no_case["uid"]] > -qi::lit('=') > qi::eps[label("user_id")] >
          qi::uint_parser<std::uint32_t>()[to_member<&record::uid>{}]) > qi::eps[label("USER_SECURITY_FILE")] >
        kw[qi::ascii::no_case["user_security_file"]] > -qi::lit('=') > qi::eps[label("'file_name'")] >
        security_file[to_member<&record::user_security_file>{}] > qi::eps[label("PRIVILEGES, SUPERUSER, DISABLED")] >
        -(qi::eps[label("PRIVILEGES")] >> kw[qi::ascii::no_case["privileges"]] > -qi::lit('=') >
          qi::eps[label("privilege, ...")] > privileges[to_member<&record::privileges>{}]) >
        -(qi::eps[label("SUPERUSER")] >>
          kw[qi::ascii::no_case["superuser"]][set_member<&record::superuser, bool>{true}]) >
        -(qi::eps[label("DISABLED")] >> kw[qi::ascii::no_case["disabled"]][set_member<&record::disabled, bool>{true}]);
}

// The words accepted by `command` come from the name table in zdr::auth, so a change to that table
// changes this grammar too.
alter_user_parser::alter_user_parser(error_context* context)
    : labelled_grammar(context, "alter user"),
      command("cmd", make_enum_name_table(zdr::auth::user_privileges_cmd_names()), context),
      privileges(context)
{
    using record = ast::parsed_alter_user;
    const auto& kw = keyword_directive();
    // Uses the same list definition as DROP USER and SHOW USER: at least one name is needed, and
    // repeated names are kept.
    define_user_name_list(user_names, quoted_string);
    // No word boundary after the value: SUPERUSER = TRUEX reads TRUE.
    boolean %= (qi::ascii::no_case[qi::lit("true")] >> qi::attr(true)) |
               (qi::ascii::no_case[qi::lit("false")] >> qi::attr(false));
    // The command and the PRIVILEGES clause are optional separately, so the record can hold either
    // without the other. Unlike in CREATE USER, SUPERUSER and DISABLED need "=" and a value:
    // `SUPERUSER = FALSE` stores false, while leaving the clause out stores nothing.
    start = kw[qi::ascii::no_case["alter"]] >> qi::eps[label("TABLE or USER")] >> kw[qi::ascii::no_case["user"]] >
            qi::eps[label("quoted_user_name, ...")] > user_names[to_member<&record::user_names>{}] >
            qi::eps[label("ADD PRIVILEGES, DROP PRIVILEGES or SET PRIVILEGES")] >
            -command[to_member<&record::command>{}] >
            -(qi::eps[label("PRIVILEGES")] >> kw[qi::ascii::no_case["privileges"]] > -qi::lit('=') >
              qi::eps[label("privilege, ...")] > privileges[to_member<&record::privileges>{}]) >
            -(kw[qi::ascii::no_case["superuser"]] > qi::eps[label("'='")] > qi::lit('=') >
              qi::eps[label("TRUE or FALSE")] > boolean[to_member<&record::superuser>{}]) >
            -(kw[qi::ascii::no_case["disabled"]] > qi::eps[label("'='")] > qi::lit('=') >
              qi::eps[label("TRUE or FALSE")] > boolean[to_member<&record::disabled>{}]);
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_create_user_grammar, create_user_parser)

ZDR_STATEMENT_GRAMMAR(make_alter_user_grammar, alter_user_parser)

} // namespace zdr::query::grammar
