/*
 * Builds the word-boundary directive on the first call and returns that same object afterwards.
 */
#include "zdr/query/grammar/keyword.hpp"

namespace zdr::query::grammar {

const keyword_spec_type & keyword_spec()
{
    static const keyword_spec_type spec =
        boost::spirit::repository::qi::distinct(boost::spirit::standard::char_(keyword_tail_chars));
    return spec;
}

} // namespace zdr::query::grammar
