// The time definition, offsets and level limits of ORDERBOOK (see
// orderbook_parser.hpp), and its engine and mode word parsers.
#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/orderbook_parser.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"

namespace zdr::query {

template class symbols_parser<zdr::finance::execution_engine_type>;
template class symbols_parser<zdr::finance::execution_mode>;

namespace grammar {

namespace {

// One time point t as the range [t, t + 1 ns) with a zero step.
grouped_time_interval single_point(const zdr::timespec& t) noexcept
{
    grouped_time_interval out;
    out.range.begin = t;
    zdr::timespec end = t;
    if (end.tv_nsec >= 999'999'999) {
        end.tv_nsec = 0;
        end.tv_sec = static_cast<std::int64_t>(static_cast<std::uint64_t>(end.tv_sec) + 1u);
    } else {
        ++end.tv_nsec;
    }
    out.range.end = end;
    return out;
}

// Stores the element's attribute as the rule's attribute (a variant).
struct to_value {
    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes) = std::move(attribute);
    }
};

struct push_offset {
    template <typename Context>
    void operator()(std::int64_t nanoseconds, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes).push_back(std::chrono::nanoseconds{nanoseconds});
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

orderbook_level_rule::orderbook_level_rule(error_context* context) : labelled_grammar(context, "ORDERBOOK LEVEL")
{
    const auto& kw = keyword_directive();
    const auto equals = qi::copy(qi::eps[label("'='")] >> qi::lit('='));
    // A clause is present once its comma and keyword matched; the number is
    // read with its label in one unit, so a refused number is reported at
    // its first byte.
    start =
        qi::eps >> -((qi::lit(',') >> qi::eps[label("MAX_LEVEL")] >> kw[qi::ascii::no_case["max_level"]]) > equals >
                     (qi::eps[label("positive integer")] >>
                      qi::uint_parser<std::uint64_t>()[to_member<&ast::orderbook_level::max_level>{}])) >>
        -((qi::lit(',') >> qi::eps[label("LEVEL_ABS_DELTA")] >> kw[qi::ascii::no_case["level_abs_delta"]]) > equals >
          (qi::eps[label("positive float")] >> qi::double_[to_member<&ast::orderbook_level::level_abs_delta>{}])) >>
        -((qi::lit(',') >> qi::eps[label("LEVEL_REL_DELTA")] >> kw[qi::ascii::no_case["level_rel_delta"]]) > equals >
          (qi::eps[label("positive float")] >> qi::double_[to_member<&ast::orderbook_level::level_rel_delta>{}]));
}

void define_orderbook_time_rules(orderbook_parser& p)
{
    const auto& kw = keyword_directive();
    const auto* owner = static_cast<const expect_parser_base*>(&p);
    const auto punct = [owner](std::string_view text, char ch) {
        return qi::copy(qi::eps[label(owner, text)] >> qi::lit(ch));
    };

    p.offsets = (qi::lit(',') >> qi::eps[label(owner, "OFFSETS")] >> kw[qi::ascii::no_case["offsets"]]) >
                punct("'='", '=') > punct("'('", '(') > (p.offset[push_offset{}] % qi::lit(',')) > punct("')'", ')');

    p.point_or_range =
        p.time_point[assign(&single_point)] | (qi::lit('(') > p.grouped_range[to_value{}] > punct("')'", ')'));
    p.time_definition = p.time_points[to_value{}] | p.select[to_value{}] | p.point_or_range[to_value{}];
}

ZDR_SPIRIT_RULES_END

} // namespace grammar

} // namespace zdr::query
