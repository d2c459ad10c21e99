// Privilege words of the user statements (GRANT, REVOKE, CREATE USER, ALTER
// USER) and the command words of ALTER USER ... PRIVILEGES.
//
//   privileges := privilege ("," privilege)*      folded into one set
//   privilege  := DENIED | SELECT | INSERT | UPDATE | DELETE | INDEX | ALTER
//               | CREATE | DROP | GRANT | USER_MANAGE | SYSTEM | SET_ACL
//               | GET_ACL | SET_TRANSACTION | ALL
//   command    := ADD | DROP | SET
//
// Words match in any ASCII case, longest word first, with no word boundary
// after them (SELECTED reads SELECT and leaves ED). Each try of a privilege
// stores its label "privilege (one of DENIED, ..., SET_TRANSACTION or ALL)",
// each try of a command "cmd (one of ADD, DROP or SET)". A "," not followed
// by a privilege ends the list before it. Neither rule raises a syntax error
// itself: a missing first word fails quietly without consuming.
#pragma once

#include <vector>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/util/privilege.hpp"

namespace zdr::query {

extern template class symbols_parser<zdr::auth::privilege>;
extern template class symbols_parser<zdr::auth::user_privileges_cmd>;

} // namespace zdr::query

namespace zdr::query::grammar {

// The OR of the listed privileges; DENIED anywhere leaves DENIED alone;
// otherwise only the low 20 bits are kept.
[[nodiscard]] zdr::auth::privilege fold_privileges(const std::vector<zdr::auth::privilege>& list) noexcept;

class privileges_rule : public labelled_grammar<zdr::auth::privilege> {
public:
    explicit privileges_rule(error_context* context);

    symbols_parser<zdr::auth::privilege> privilege;
    rule<std::vector<zdr::auth::privilege>()> list;
};

} // namespace zdr::query::grammar
