/*
 * Fills an over_clause from window text. The shared base defines partitions and bounds, and each
 * grammar adds its own range and start rules. parse_over_clause runs the OVER grammar on a
 * standalone string and turns parse failures into an empty result.
 */
#include "zdr/query/grammar/expression/over_parser.hpp"

#include <string>

#include "zdr/query/from_ast/normalised_negation.hpp"
#include "zdr/query/from_ast/parse_over_clause.hpp"
#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

namespace {

// Semantic action that stores f(value) as the result of the enclosing rule. A rule assigned with
// "=" that has actions gets no automatic attribute, so without this its result would stay default.
template <typename F>
struct set_val {
    F f;
    template <typename Attribute, typename Context>
    void operator()(Attribute& value, Context& context, bool&) const
    {
        at_c<0>(context.attributes) = f(value);
    }
};

template <typename F>
set_val<F> set(F f)
{
    return set_val<F>{std::move(f)};
}

// The range rule of either grammar; `comma` is the separator as that
// grammar matches it.
template <typename Rule, typename Comma>
void define_range(Rule& range, const window_rules& rules, std::string_view comma_label, const Comma& comma)
{
    // The label is stored between the first bound and the comma, so a range that breaks off there
    // leaves the comma's name for the error raised at the closing parenthesis.
    range = (qi::ascii::no_case["range"] >> qi::lit('(') >> rules.bound >>
             qi::eps[::zdr::query::grammar::label(&rules, comma_label)] >> comma >> rules.bound >>
             qi::lit(')'))[set([](auto& bounds) {
        return range_clause{std::move(at_c<0>(bounds)), std::move(at_c<1>(bounds))};
    })];
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

window_rules::window_rules(::zdr::query::grammar::error_context* context) : expect_parser_base{context}
{
    namespace ascii = qi::ascii;

    partition %= ascii::no_case["partition"] > ascii::no_case["by"] > (identifier % qi::lit(','));

    // The first matching alternative wins, so bare "$timestamp" comes last; placed earlier it
    // would match "$timestamp + 5s" and leave "+ 5s" unread.
    timestamp_offset =
        (qi::lit("$timestamp") >> qi::lit('-') >> duration)[set(
            [](const zdr::time::duration& d) { return range_clause::timestamp_offset{normalised_negation(d)}; })] |
        (qi::lit("$timestamp") >> qi::lit('+') >>
         duration)[set([](const zdr::time::duration& d) { return range_clause::timestamp_offset{d}; })] |
        qi::lit("$timestamp")[set([](boost::spirit::unused_type) { return range_clause::timestamp_offset{}; })];

    bound = qi::lit("$unbounded")[set([](boost::spirit::unused_type) { return window_bound{}; })] |
            timestamp_offset[set([](const range_clause::timestamp_offset& offset) { return window_bound{offset}; })] |
            time_point[set([](const zdr::timespec& point) { return window_bound{point}; })] |
            (qi::lit('-') >>
             duration)[set([](const zdr::time::duration& d) { return window_bound{normalised_negation(d)}; })] |
            (qi::lit('+') >> duration)[set([](const zdr::time::duration& d) { return window_bound{d}; })];
}

over_parser::over_parser(::zdr::query::grammar::error_context* context)
    : window_rules{context}, over_parser::base_type(start, "over")
{
    using ::zdr::query::grammar::keyword_directive;
    using ::zdr::query::grammar::label;
    namespace ascii = qi::ascii;

    define_range(range, *this, "','", qi::lit(','));

    // OVER(ranges) is refused here because the name begins with "range"; window_spec then matches
    // nothing and the closing parenthesis is expected at "ranges".
    window_reference =
        (identifier - (ascii::no_case["partition"] | ascii::no_case["range"]))[set([](const std::string& name) {
            return over_clause{name, {}, {}};
        })];
    // Both parts are optional, so OVER() matches. Because this rule succeeds even on nothing, the
    // start rule must try the reference before it.
    window_spec = (-partition >> -range)[set([](auto& parts) {
        over_clause over;
        if (at_c<0>(parts)) over.partition_by = std::move(*at_c<0>(parts));
        if (at_c<1>(parts)) over.range = std::move(*at_c<1>(parts));
        return over;
    })];
    // "%=" keeps attribute propagation on although the label is a semantic action. A missing OVER
    // fails quietly; after it, a missing parenthesis throws.
    start %= (qi::eps[label(this, "OVER")] >> keyword_directive()[ascii::no_case["over"]]) > qi::lit('(') >
             (window_reference | window_spec) > qi::lit(')');
}

named_window_parser::named_window_parser(::zdr::query::grammar::error_context* context)
    : window_rules{context}, named_window_parser::base_type(start, "named window")
{
    using ::zdr::query::grammar::keyword_directive;
    using ::zdr::query::grammar::label;
    namespace ascii = qi::ascii;

    define_range(range, *this, ",", keyword_directive()[qi::lit(',')]);

    // Literals, labels and keywords carry no attribute, so the parts are name, partition and
    // range, at 0, 1 and 2.
    start = (ascii::no_case["window"] > identifier >
             (qi::eps[label(this, "AS")] >> keyword_directive()[ascii::no_case["as"]]) > qi::lit('(') > -partition >
             -range > qi::lit(')'))[set([](auto& parts) {
        over_clause over;
        over.name = std::move(at_c<0>(parts));
        if (at_c<1>(parts)) over.partition_by = std::move(*at_c<1>(parts));
        if (at_c<2>(parts)) over.range = std::move(*at_c<2>(parts));
        return over;
    })];
}

ZDR_SPIRIT_RULES_END

std::optional<over_clause> parse_over_clause(std::string_view text)
{
    static const over_parser parser(nullptr);

    const auto is_space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    std::size_t lead = 0;
    while (lead < text.size() && is_space(text[lead])) ++lead;
    const std::string_view rest = text.substr(lead);
    const auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
    const bool has_over = rest.size() >= 4 && lower(rest[0]) == 'o' && lower(rest[1]) == 'v' && lower(rest[2]) == 'e' &&
                          lower(rest[3]) == 'r';
    // "PARTITION BY a" becomes "OVER(PARTITION BY a)" and empty text becomes "OVER()", so one
    // grammar serves both spellings.
    const std::string source = has_over ? std::string(text) : "OVER(" + std::string(text) + ")";

    grammar_iterator first = source.data();
    const grammar_iterator last = source.data() + source.size();
    over_clause over;
    // A missing OVER returns false, but an error past it throws, so both paths must end in
    // nullopt.
    try {
        if (!qi::phrase_parse(first, last, parser, qi::ascii::space, over)) return std::nullopt;
    } catch (const qi::expectation_failure<grammar_iterator>&) {
        return std::nullopt;
    }
    // phrase_parse has already skipped trailing white space, so anything left, as in "OVER() x",
    // is real text.
    if (first != last) return std::nullopt;
    return over;
}

} // namespace zdr::query
