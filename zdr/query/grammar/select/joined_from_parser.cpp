#include "zdr/query/grammar/select/joined_from_parser.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

joined_from_parser::joined_from_parser(::zdr::query::grammar::error_context* context)
    : joined_from_parser::base_type(start, "FROM clause"), expect_parser_base{context}, tables{context}, join{context}
{
    namespace qi = boost::spirit::qi;
    using boost::fusion::at_c;

    join.table_sources %= tables;
    start = (tables > (join | qi::attr(joined_table{})))[::zdr::query::grammar::build(
        [](auto& a) { return joined_keys(std::move(at_c<0>(a)), std::move(at_c<1>(a))); })];
}

#pragma GCC diagnostic pop

} // namespace zdr::query
