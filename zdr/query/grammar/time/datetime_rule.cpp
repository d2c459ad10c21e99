#include "zdr/query/grammar/time/datetime_rule.hpp"

#include <boost/spirit/include/qi.hpp>

namespace zdr::query::grammar {

namespace qi = boost::spirit::qi;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

datetime_rule::datetime_rule() : datetime_rule::base_type(start, "datetime")
{
    start %= ansi | odbc | ((qi::ascii::no_case["datetime"] >> qi::lit('(')) > timespec > qi::lit(')'));
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
