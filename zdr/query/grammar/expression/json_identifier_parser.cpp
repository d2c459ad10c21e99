/*
 * Builds a column identifier from a name and an optional JSON path: steps parse into keys or
 * numbers, the path rule gathers them, and the start rule moves both into the result.
 */
#include "zdr/query/grammar/expression/json_identifier_parser.hpp"

#include <charconv>

#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

namespace {

// The index text as a signed 32-bit number; a value outside the range
// refuses the step.
struct index_value {
    template <typename Context>
    void operator()(const boost::iterator_range<iterator>& text, Context& context, bool& pass) const
    {
        const char* first = text.begin();
        // std::from_chars accepts a minus sign but no plus, so "+7" is stepped to "7" first.
        if (first != text.end() && *first == '+') ++first;
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(first, text.end(), value);
        pass = error == std::errc() && end == text.end();
        if (pass) boost::fusion::at_c<0>(context.attributes) = value;
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

json_index_rule::json_index_rule() : rule_grammar("json index")
{
    index = qi::raw[-qi::char_("+-") >> +qi::ascii::digit][index_value{}];
    start %= key | index;
}

} // namespace zdr::query::grammar

namespace zdr::query {

json_identifier_parser::json_identifier_parser() : rule_grammar("json identifier"), path(std::string("json path"))
{
    // On "->>'b'" the optional part reads "->", finds no step at ">" and backs out, leaving the
    // whole "->>" for the final step.
    path %= -(qi::lit("->") >> (step % qi::lit("->"))) >> qi::lit("->>") >> step;
    start = (name >> -(qi::lit("::") > qi::ascii::no_case["json"] > path))[([](auto& parts, auto& context, bool&) {
        identifier& out = at_c<0>(context.attributes);
        out = std::move(at_c<0>(parts));
        if (at_c<1>(parts)) out.path = std::move(*at_c<1>(parts));
    })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
