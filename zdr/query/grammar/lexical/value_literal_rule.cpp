#include "zdr/query/grammar/lexical/value_literal_rule.hpp"

#include <charconv>
#include <optional>

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

namespace {

// Spirit's conversion of a real is not correctly rounded (it reads
// 0.9999999999999999 as 1.0): its parser only finds where the literal ends,
// and from_chars gives the nearest double of that text. A literal beyond
// the double range is no real.
std::optional<ast::literal_value> nearest_double(const boost::iterator_range<iterator>& text)
{
    const char* first = text.begin();
    if (first != text.end() && *first == '+') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, text.end(), value);
    if (error != std::errc() || end != text.end()) return std::nullopt;
    return ast::literal_value{value};
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

value_literal_rule::value_literal_rule() : rule_grammar("point")
{
    using value = ast::literal_value;

    const qi::real_parser<double, qi::strict_real_policies<double>> strict_real;
    const qi::int_parser<std::int64_t, 10, 1, -1> integer;

    null = qi::ascii::no_case["null"][assign([](boost::spirit::unused_type) { return value{}; })];

    start = qi::lexeme[qi::raw[strict_real]][assign_if(nearest_double)] |
            (integer >> !qi::lit('-'))[assign([](std::int64_t i) { return value{i}; })] |
            ipv4[assign([](std::uint32_t address) { return value{std::int64_t{address}}; })] |
            time_point[assign([](const zdr::timespec& t) { return value{t}; })] |
            quoted_string[assign([](const std::string& text) { return value{text}; })] | null;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
