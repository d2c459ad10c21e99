/*
 * Builds one grammar that serves both GRANT and REVOKE: the constructor takes the words and labels
 * in which the two differ, and the template argument picks the record to fill. Parsing runs left
 * to right through start, where the actions store privileges, tables and grantees in the record. A
 * label is stored just before the step it describes, so a mismatch there is reported under that
 * name.
 */
#include "zdr/query/grammar/statements/grant_revoke_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

template <typename Record>
privilege_change_parser<Record>::privilege_change_parser(error_context* context, const char* name,
                                                         const char* first_word, const char* users_word,
                                                         const char* users_label)
    : labelled_grammar<Record>(context, name), tables(context), privileges(context)
{
    const auto& kw = keyword_directive();
    // The byte after the last privilege word is read without skipping: it
    // must be white space itself, which keeps SELECTON from reading as
    // SELECT ON.
    this->start = kw[qi::ascii::no_case[first_word]] > qi::eps[this->label("privilege, ...")] >
                  privileges[to_member<&Record::privileges>{}] >
                  qi::no_skip[qi::eps[this->label("ON or ','")] >> qi::ascii::space] > kw[qi::ascii::no_case["on"]] >
                  tables[to_member<&Record::tables>{}] > qi::eps[this->label(users_label)] >
                  kw[qi::ascii::no_case[users_word]] > qi::eps[this->label("user, ...")] >
                  grantees[to_member<&Record::grantees>{}];
}

// These definitions answer the extern template declarations in the header, so the rules are
// instantiated in this unit; another record type needs a line in both places.
template class privilege_change_parser<ast::parsed_grant>;
template class privilege_change_parser<ast::parsed_revoke>;

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_grant_grammar, grant_parser, "grant", "grant", "to", "TO or ','")

ZDR_STATEMENT_GRAMMAR(make_revoke_grammar, revoke_parser, "revoke", "revoke", "from", "FROM or ','")

} // namespace zdr::query::grammar
