#include "zdr/query/grammar/select/select_rule.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/statements/unsupported_statement.hpp"

namespace zdr::query::grammar {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

select_rule::select_rule(error_context* context) : select_rule::base_type(start, "select"), expect_parser_base{context}
{
    namespace qi = boost::spirit::qi;
    start %= unsupported_statement(this, {"SELECT"}, {}, "SELECT") >> qi::attr(ast::parsed_select{});
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
