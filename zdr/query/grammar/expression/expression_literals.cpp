// The literal rules of the expression grammar, tried in this order: NULL,
// TRUE, FALSE, a duration, a time point, a quoted string, a real number, an
// unsigned integer. Durations and time points come first so that 10s and
// 2024-01-01 are never read as numbers; reals need a point or an exponent
// letter, so a digit string is an integer.
#include <charconv>

#include "zdr/query/grammar/expression/expression_actions.hpp"
#include "zdr/query/grammar/expression/expression_grammar.hpp"
#include "zdr/query/grammar/expression/lookahead.hpp"
#include "zdr/query/grammar/expression/parse_state.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

namespace nodes = ::zdr::query::grammar; // the node makers

namespace {

// A point or an exponent letter is required; nan and inf are not numbers.
struct real_policies : qi::strict_real_policies<double> {
    template <typename Iterator, typename Attribute>
    static bool parse_nan(Iterator&, const Iterator&, Attribute&)
    {
        return false;
    }
    template <typename Iterator, typename Attribute>
    static bool parse_inf(Iterator&, const Iterator&, Attribute&)
    {
        return false;
    }
};

// Spirit's conversion of a real is not correctly rounded (it reads
// 0.9999999999999999 as 1.0): its parser only finds where the literal ends,
// and from_chars gives the nearest double of that text. A literal beyond
// the double range is no real.
struct nearest_double {
    template <typename Context>
    void operator()(const boost::iterator_range<grammar_iterator>& text, Context& context, bool& pass) const
    {
        const char* first = text.begin();
        if (first != text.end() && *first == '+') ++first;
        double value = 0;
        const auto [end, error] = std::from_chars(first, text.end(), value);
        pass = error == std::errc() && end == text.end();
        if (pass) boost::fusion::at_c<0>(context.attributes) = value;
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

void expression_grammar::define_literals()
{
    using detail::keep_node;
    using detail::keyword;
    using detail::make;
    using detail::prefix;

    // What may not directly follow a duration or a time point.
    const auto literal_boundary = qi::copy(qi::char_("0-9a-zA-Z_$"));

    signed_literal %= detail::nesting_guard<rule<ast::node()>>(&signed_body, this);
    signed_body = (qi::lit('-') >> signed_literal)[prefix{"-"}] | (qi::lit('+') >> signed_literal)[keep_node{}] |
                  literal[keep_node{}];

    // Names (the commonest operands) never reach the eight forms below.
    literal = detail::first_byte_in(&detail::literal_first_bytes) >>
              (keyword("null")[make([](boost::spirit::unused_type) { return nodes::make_null(); })] |
               keyword("true")[make([](boost::spirit::unused_type) { return nodes::make_boolean(true); })] |
               keyword("false")[make([](boost::spirit::unused_type) { return nodes::make_boolean(false); })] |
               duration_literal[make([](zdr::time::duration value) { return nodes::make_duration(value); })] |
               timespec_literal[make([](zdr::timespec value) { return nodes::make_timespec(value); })] |
               sub.quoted_string[make([](std::string text) { return nodes::make_string(std::move(text)); })] |
               double_literal[make([](double value) { return nodes::make_double(value); })] |
               integer_literal[make([](std::uint64_t value) { return nodes::make_integer(value); })]);

    duration_literal %=
        detail::first_byte_in(&detail::count_first_bytes) >> sub.duration >> qi::no_skip[!literal_boundary];

    // Four digits alone (2024, 0042) stay an integer: the time point is
    // tried only when they continue a date or time, or are not four.
    timespec_literal %= detail::time_point_start() >>
                        !qi::lexeme[qi::repeat(4)[qi::ascii::digit] >> !qi::char_("-0-9a-zA-Z_$:Tt")] >>
                        sub.time_point >> qi::no_skip[!literal_boundary];

    double_literal = qi::lexeme[qi::raw[qi::real_parser<double, real_policies>()]][nearest_double{}];
    integer_literal %= qi::lexeme[qi::uint_parser<std::uint64_t, 10, 1, -1>()];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
