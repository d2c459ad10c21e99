/*
 * Holds the shared keyword directive in a function-local static, which is initialised once even
 * when several threads call first.
 */
#include "zdr/query/grammar/lexical/keyword.hpp"

namespace zdr::query::grammar {

const keyword_directive_type& keyword_directive()
{
    static const keyword_directive_type directive =
        boost::spirit::repository::qi::distinct(boost::spirit::standard::char_(keyword_tail_chars));
    return directive;
}

} // namespace zdr::query::grammar
