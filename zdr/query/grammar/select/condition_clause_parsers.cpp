#include "zdr/query/grammar/select/condition_clause_parsers.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"

namespace zdr::query {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

condition_clause_parser::condition_clause_parser(::zdr::query::grammar::error_context* context, const char* keyword,
                                                 const char* name)
    : condition_clause_parser::base_type(start, name), expect_parser_base{context}, condition{context}
{
    namespace qi = boost::spirit::qi;
    namespace zqg = ::zdr::query::grammar;
    const auto& kw = zqg::keyword_directive();

    start %= kw[qi::ascii::no_case[keyword]] > qi::eps[zqg::label(this, condition_clause_label)] > condition;
}

#pragma GCC diagnostic pop

} // namespace zdr::query
