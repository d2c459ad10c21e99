#include "zdr/query/grammar/select/condition_clause_parsers.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

ZDR_SPIRIT_RULES_BEGIN

condition_clause_parser::condition_clause_parser(::zdr::query::grammar::error_context* context, const char* keyword,
                                                 const char* name)
    : labelled_grammar(context, name), condition{context}
{
    namespace zqg = ::zdr::query::grammar;
    const auto& kw = zqg::keyword_directive();

    start %= kw[qi::ascii::no_case[keyword]] > qi::eps[label(condition_clause_label)] > condition;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
