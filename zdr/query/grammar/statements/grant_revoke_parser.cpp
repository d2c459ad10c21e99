#include "zdr/query/grammar/statements/grant_revoke_parser.hpp"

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
privilege_change_parser<Record>::privilege_change_parser(zqg::error_context* context, const char* name,
                                                         const char* first_word, const char* users_word,
                                                         const char* users_label)
    : privilege_change_parser::base_type(statement, name),
      expect_parser_base{context},
      tables(context),
      privileges(context)
{
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    // The byte after the last privilege word is read without skipping: it
    // must be white space itself, which keeps SELECTON from reading as
    // SELECT ON.
    statement = kw[qi::ascii::no_case[first_word]] > qi::eps[label("privilege, ...")] >
                privileges[zqg::to_member<&Record::privileges>{}] >
                qi::no_skip[qi::eps[label("ON or ','")] >> qi::ascii::space] > kw[qi::ascii::no_case["on"]] >
                tables[zqg::to_member<&Record::tables>{}] > qi::eps[label(users_label)] >
                kw[qi::ascii::no_case[users_word]] > qi::eps[label("user, ...")] >
                grantees[zqg::to_member<&Record::grantees>{}];
}

template class privilege_change_parser<ast::parsed_grant>;
template class privilege_change_parser<ast::parsed_revoke>;

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

statement_grammar make_grant_grammar(error_context* context)
{
    return own_statement_grammar(&grant_parser::statement, context, "grant", "grant", "to", "TO or ','");
}

statement_grammar make_revoke_grammar(error_context* context)
{
    return own_statement_grammar(&revoke_parser::statement, context, "revoke", "revoke", "from", "FROM or ','");
}

} // namespace zdr::query::grammar
