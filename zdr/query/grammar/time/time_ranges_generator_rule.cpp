/*
 * Reads a range, a step and up to three calendar clauses, and fills a time_ranges_join_clause from
 * them in one action after the whole sequence has matched.
 */
#include "zdr/query/grammar/time/time_ranges_generator_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

namespace {

// Writes every field: a calendar clause not written gives an empty list.
struct build_join_ranges {
    template <typename Attribute, typename Context>
    void operator()(Attribute& a, Context& context, bool&) const
    {
        zdr::query::time_ranges_join_clause& out = at_c<0>(context.attributes);
        // Literals carry no attribute, so index 0 is the range list, 1 the step and 2 to 4 the
        // optional clauses.
        out.ranges = std::move(at_c<0>(a));
        out.step = at_c<1>(a);
        take_optional_list(out.months, at_c<2>(a));
        take_optional_list(out.weekdays, at_c<3>(a));
        take_optional_list(out.times_of_day, at_c<4>(a));
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

time_ranges_generator_rule::time_ranges_generator_rule()
    : rule_grammar("time ranges generator"), end(time_point, offset), impl(std::string("time ranges impl"))
{
    impl = (time_point >> qi::lit(',') >> end.start)[assign([](const auto& a) {
        const zdr::timespec& begin = at_c<0>(a);
        return zdr::time::make_interval_list(begin, resolve_range_end(begin, at_c<1>(a)));
    })];

    // Each element after the optional RANGE is an expectation point of its own, so a failure names
    // the element that did not match; an absent calendar clause still counts as a match.
    start =
        (-qi::ascii::no_case["range"] > qi::lit('(') > impl > qi::lit(',') > step > qi::lit(')') >
         -calendar.with_months_clause > -calendar.with_days_clause > -calendar.with_time_clause)[build_join_ranges{}];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
