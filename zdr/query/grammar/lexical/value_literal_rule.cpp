#include "zdr/query/grammar/lexical/value_literal_rule.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

namespace qi = boost::spirit::qi;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

value_literal_rule::value_literal_rule() : value_literal_rule::base_type(start, "point")
{
    using value = ast::literal_value;

    const qi::real_parser<double, qi::strict_real_policies<double>> strict_real;
    const qi::int_parser<std::int64_t, 10, 1, -1> integer;

    null = qi::ascii::no_case["null"][assign([](boost::spirit::unused_type) { return value{}; })];

    start = strict_real[assign([](double d) { return value{d}; })] |
            (integer >> !qi::lit('-'))[assign([](std::int64_t i) { return value{i}; })] |
            ipv4[assign([](std::uint32_t address) { return value{std::int64_t{address}}; })] |
            time_point[assign([](const zdr::timespec& t) { return value{t}; })] |
            quoted_string[assign([](const std::string& text) { return value{text}; })] | null;
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
