// The grammars of GRANT and REVOKE.
//
//   grant  := KW GRANT > label "privilege, ..." > privileges
//             > label "ON or ','" one white-space byte > KW ON > from list
//             > label "TO or ','" > KW TO > label "user, ..." > grantee list
//   revoke := the same with KW REVOKE, and label "FROM or ','" > KW FROM
//
// Privilege words have no word boundary, so exactly one white-space byte
// must follow the last one (GRANT SELECTON t is refused with "ON or ','").
// Grantees are identifiers: plain names ($-names lower-cased) or
// double-quoted names. Without the first word the grammar fails quietly;
// after it every mismatch is a syntax error naming the label stored last.
#pragma once

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/privileges_rule.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"

namespace zdr::query::grammar {

template <typename Record>
class privilege_change_parser : public labelled_grammar<Record> {
public:
    // Words in lower case; `users_label` is "TO or ','" or "FROM or ','".
    privilege_change_parser(error_context* context, const char* name, const char* first_word, const char* users_word,
                            const char* users_label);

    from_parser tables;
    privileges_rule privileges;
    grantee_list_rule grantees;
};

using grant_parser = privilege_change_parser<ast::parsed_grant>;
using revoke_parser = privilege_change_parser<ast::parsed_revoke>;

extern template class privilege_change_parser<ast::parsed_grant>;
extern template class privilege_change_parser<ast::parsed_revoke>;

} // namespace zdr::query::grammar
