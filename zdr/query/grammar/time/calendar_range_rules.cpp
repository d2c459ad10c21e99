/*
 * Parses ranges of months, weekdays and times of day, and the WITH TIME, WITH DAYS and WITH MONTHS
 * clauses built on them. A range rule reads two bounds in parentheses and turns them into an
 * interval; the hours rule also accepts an end given as an offset from the begin. The multi-range
 * rules are instantiated here for the three range types, and the clause rules put the opening
 * words in front of them.
 */
#include "zdr/query/grammar/time/calendar_range_rules.hpp"

#include <cstdint>
#include <limits>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/multi_ranges_rule_def.hpp"

namespace zdr::query::grammar {

namespace {

// A time of day moved by an offset, in plain nanoseconds (no wrap at
// midnight); beyond the 64-bit range the sum saturates.
std::chrono::nanoseconds saturating_add(std::chrono::nanoseconds a, std::int64_t b) noexcept
{
    // The builtin reports overflow without undefined behaviour. A sum can overflow only in the
    // direction of b, so the sign of b picks the limit: a positive b gives the maximum, a negative
    // one the minimum.
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a.count(), b, &sum)) return std::chrono::nanoseconds{sum};
    return std::chrono::nanoseconds{b < 0 ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max()};
}

// Not written as saturating_add with -b, because negating the smallest 64-bit value would itself
// overflow. The limits are swapped: subtracting a positive b can only pass the minimum.
std::chrono::nanoseconds saturating_sub(std::chrono::nanoseconds a, std::int64_t b) noexcept
{
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a.count(), b, &difference)) return std::chrono::nanoseconds{difference};
    return std::chrono::nanoseconds{b > 0 ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max()};
}

// qi::copy is needed because a Spirit expression kept in an `auto` variable would otherwise refer
// to temporaries that are already gone. The optional part always succeeds, so in the rules below a
// missing "(" throws; they never fail quietly.
const auto optional_range = qi::copy(-qi::ascii::no_case["range"]);

} // namespace

ZDR_SPIRIT_RULES_BEGIN

months_range_rule::months_range_rule() : rule_grammar("months range")
{
    month_symbols(months);
    // The bounds are kept in the order written; this rule does not compare them.
    start = (optional_range > qi::lit('(') > (months > qi::lit(',') > months) > qi::lit(')'))[assign([](const auto& a) {
        return zdr::time::month_interval{at_c<0>(a), at_c<1>(a)};
    })];
}

weekdays_range_rule::weekdays_range_rule() : rule_grammar("weekdays range")
{
    weekday_symbols(weekdays);
    start =
        (optional_range > qi::lit('(') > (weekdays > qi::lit(',') > weekdays) > qi::lit(')'))[assign([](const auto& a) {
            return zdr::time::weekday_interval{at_c<0>(a), at_c<1>(a)};
        })];
}

hours_range_rule::hours_range_rule() : rule_grammar("hours range"), impl(std::string("hours range impl"))
{
    // The three kinds of end share one struct whose sign tells them apart: -1 and +1 mark an
    // offset, 0 a time of day. After a "-" or "+" the offset is mandatory, so a bad one throws
    // instead of being tried as a time.
    minus_end = (qi::lit('-') > offset)[assign([](std::int64_t ns) {
        return hours_range_end{-1, std::chrono::nanoseconds{ns}};
    })];
    plus_end = (qi::lit('+') > offset)[assign([](std::int64_t ns) {
        return hours_range_end{+1, std::chrono::nanoseconds{ns}};
    })];
    time_end = time[assign([](std::chrono::nanoseconds t) { return hours_range_end{0, t}; })];

    impl = (time > (qi::lit(',') >> (minus_end | plus_end | time_end)))[assign([](const auto& a) {
        const std::chrono::nanoseconds begin = at_c<0>(a);
        const hours_range_end& end = at_c<1>(a);
        // With a begin of 9 h, an offset of 2 h gives 7 h for sign -1 and 11 h for sign +1; sign 0
        // takes the value itself. A second bound earlier than the begin is passed on without
        // swapping.
        const std::chrono::nanoseconds second = end.sign < 0   ? saturating_sub(begin, end.value.count())
                                                : end.sign > 0 ? saturating_add(begin, end.value.count())
                                                               : end.value;
        return zdr::time::make_time_of_day_interval(begin, second);
    })];

    start %= optional_range > qi::lit('(') > impl > qi::lit(')');
}

template class basic_multi_ranges_rule<hours_range_rule, std::vector<zdr::time::time_of_day_interval>>;
template class basic_multi_ranges_rule<weekdays_range_rule, std::vector<zdr::time::weekday_interval>>;
template class basic_multi_ranges_rule<months_range_rule, std::vector<zdr::time::month_interval>>;

calendar_clause_rules::calendar_clause_rules()
{
    const auto& kw = keyword_directive();
    // Copied for the same reason as optional_range: both pieces are used in later statements,
    // after their temporaries have ended.
    const auto with = qi::copy(kw[qi::ascii::no_case["with"]]);
    const auto in = qi::copy(qi::ascii::no_case["in"]);

    // WITH and the word after it form one quiet group, so WITH DAYS fails here without a throw and
    // the days clause can be tried. Once both words match, IN and the ranges are mandatory.
    with_time_clause %= (with >> kw[qi::ascii::no_case["time"]]) > in > times_of_day;
    with_days_clause %= (with >> kw[qi::ascii::no_case["days"]]) > in > weekdays;
    with_months_clause %= (with >> kw[qi::ascii::no_case["months"]]) > in > months;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
