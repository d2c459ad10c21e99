/*
 * Reads two bounds and turns them into an interval. range_end_rules only records how the second
 * bound is written, because its rule does not see the first. The action of time_range_rule has
 * both, so it resolves the end through resolve_range_end and then builds the interval.
 */
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/multi_ranges_rule_def.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query::grammar {

zdr::timespec resolve_range_end(const zdr::timespec& begin, const range_end& end) noexcept
{
    zdr::timespec result{};
    // begin is the base in both signed cases; with sign 0 it has no influence.
    if (end.sign < 0) return zdr::time::sub_interval(result, begin, end.offset);
    if (end.sign > 0) return zdr::time::add_interval(result, begin, end.offset);
    return end.point;
}

ZDR_SPIRIT_RULES_BEGIN

range_end_rules::range_end_rules(const generalized_timespec_rule& time_point,
                                 const zdr::query::datetime_duration_parser& offset)
{
    // The sign tells which field counts: the offset for -1 and +1, the point for 0.
    start = (qi::lit('-') >> offset)[assign([](const zdr::time::duration& d) {
                return range_end{-1, d, {}};
            })] |
            (qi::lit('+') >> offset)[assign([](const zdr::time::duration& d) {
                return range_end{+1, d, {}};
            })] |
            time_point[assign([](const zdr::timespec& t) {
                return range_end{0, {}, t};
            })];
}

time_range_rule::time_range_rule()
    : rule_grammar("time range"), end(time_point, offset), impl(std::string("time ranges impl"))
{
    // As make_interval orders the bounds, an offset that moves back makes the bound written first
    // the later one.
    impl = (time_point >> qi::lit(',') >> end.start)[assign([](const auto& a) {
        const zdr::timespec& begin = at_c<0>(a);
        return zdr::time::make_interval(begin, resolve_range_end(begin, at_c<1>(a)));
    })];
    start %= -qi::ascii::no_case["range"] > (qi::lit('(') >> impl >> qi::lit(')'));
}

ZDR_SPIRIT_RULES_END

template class basic_multi_ranges_rule<time_range_rule, zdr::time::interval_list>;

} // namespace zdr::query::grammar
