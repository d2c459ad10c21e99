/*
 * Reads counts glued to units and sums them, giving either plain nanoseconds or a duration with
 * separate calendar fields. Each term is converted as soon as it is read; the list action then
 * adds the terms from left to right with wrapping arithmetic. Calendar units are not turned into
 * seconds here, so 1d and 24h stay different values.
 */
#include "zdr/query/grammar/time/duration_parsers.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::grammar {

void date_unit_symbols(date_unit_table& table)
{
    using zdr::query::date_unit;
    table.add("years", date_unit::years)("year", date_unit::years)("y", date_unit::years)("months", date_unit::months)(
        "month", date_unit::months)("mon", date_unit::months)("weeks", date_unit::weeks)("week", date_unit::weeks)(
        "w", date_unit::weeks)("days", date_unit::days)("day", date_unit::days)("d", date_unit::days);
}

void time_unit_symbols(time_unit_table& table)
{
    table.add("h", zdr::timespec{3600, 0})("hour", zdr::timespec{3600, 0})("min", zdr::timespec{60, 0})(
        "minute", zdr::timespec{60, 0})("s", zdr::timespec{1, 0})("second", zdr::timespec{1, 0})(
        "ms", zdr::timespec{0, 1'000'000})("millisecond", zdr::timespec{0, 1'000'000})("us", zdr::timespec{0, 1'000})(
        "microsecond", zdr::timespec{0, 1'000})("ns", zdr::timespec{0, 1})("nanosecond", zdr::timespec{0, 1});
}

// The count is cut to its low 32 bits before the unit is applied, so 4,294,967,297d gives 1 day.
// Weeks and days share one field, which lets a list add them up: 1w 2d gives 9 days.
zdr::time::duration make_date_duration(std::int64_t count, zdr::query::date_unit unit) noexcept
{
    // Narrowing to 32 bits keeps the low bits (two's complement since C++20).
    const auto narrow = static_cast<std::int32_t>(count);
    zdr::time::duration d;
    switch (unit) {
    case zdr::query::date_unit::years: d.years = narrow; break;
    case zdr::query::date_unit::months: d.months = narrow; break;
    case zdr::query::date_unit::weeks:
        // Multiplied as unsigned because signed overflow would be undefined behaviour; the cast
        // back keeps negative counts right, -1 week giving -7 days.
        d.days = static_cast<std::int32_t>(static_cast<std::uint32_t>(narrow) * 7u);
        break;
    case zdr::query::date_unit::days: d.days = narrow; break;
    }
    return d;
}

namespace {

std::int32_t wrapping_add32(std::int32_t a, std::int32_t b) noexcept
{
    // Unsigned addition has defined overflow: 2,147,483,647 + 1 gives -2,147,483,648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Length of `count` units, in nanoseconds, wrapping.
std::int64_t clock_nanoseconds(std::int64_t count, const zdr::timespec& unit) noexcept
{
    using namespace zdr::time::detail;
    const std::int64_t unit_ns = wrapping_add(wrapping_mul(unit.tv_sec, nanoseconds_per_second), unit.tv_nsec);
    // 3,000,000h would be 1.08 x 10^19 ns, above the 64-bit limit of about 9.22 x 10^18, so it
    // wraps to a negative value.
    return wrapping_mul(count, unit_ns);
}

// A clock term as a duration: seconds truncated toward zero, the remainder
// (with the sign of the product) as nanoseconds; the list normalises it.
zdr::time::duration clock_duration(std::int64_t nanoseconds) noexcept
{
    zdr::time::duration d;
    // -1500ms gives -1 s and -500,000,000 ns here, and becomes -2 s and 500,000,000 ns once
    // normalised.
    d.exact = zdr::timespec{nanoseconds / nanoseconds_per_second, nanoseconds % nanoseconds_per_second};
    return d;
}

void add_term(zdr::time::duration& sum, const zdr::time::duration& term) noexcept
{
    sum.years = wrapping_add32(sum.years, term.years);
    sum.months = wrapping_add32(sum.months, term.months);
    sum.days = wrapping_add32(sum.days, term.days);
    zdr::time::add_duration(sum.exact, term.exact);
}

} // namespace

} // namespace zdr::query::grammar

namespace zdr::query {

namespace zqg = ::zdr::query::grammar;

ZDR_SPIRIT_RULES_BEGIN

time_duration_parser::time_duration_parser()
{
    zqg::time_unit_symbols(clock_units);

    count %= qi::int_parser<std::int64_t, 10, 1, -1>();
    clock_term = (count >> zqg::keyword_directive()[clock_units])[zqg::assign(
        [](const auto& a) { return zqg::clock_nanoseconds(at_c<0>(a), at_c<1>(a)); })];
    // White space belongs to the repeated group, so when no term follows it the whole group is
    // undone and the space stays unread.
    start = (clock_term >> *(qi::omit[+qi::ascii::space] >> clock_term))[zqg::assign([](const auto& a) {
        std::int64_t sum = at_c<0>(a);
        for (std::int64_t term : at_c<1>(a)) sum = zdr::time::detail::wrapping_add(sum, term);
        return sum;
    })];
}

template <bool is_signed>
basic_datetime_duration_parser<is_signed>::basic_datetime_duration_parser()
{
    zqg::date_unit_symbols(calendar_units);
    zqg::time_unit_symbols(clock_units);

    // The integer parser accepts a sign by itself, so the unsigned form first looks ahead for a
    // digit without consuming it. The value range stays that of a signed 64-bit integer.
    if constexpr (is_signed)
        count %= qi::int_parser<std::int64_t, 10, 1, -1>();
    else // digits only: no sign, not even "+"
        count %= &qi::ascii::digit >> qi::int_parser<std::int64_t, 10, 1, -1>();

    // The first term is added to an empty sum rather than copied, so that a list of one is
    // normalised too.
    const auto sum_terms = [](const auto& a) {
        zdr::time::duration sum;
        zqg::add_term(sum, at_c<0>(a));
        for (const zdr::time::duration& term : at_c<1>(a)) zqg::add_term(sum, term);
        return sum;
    };

    calendar_term = (count >> zqg::keyword_directive()[calendar_units])[zqg::assign(
        [](const auto& a) { return zqg::make_date_duration(at_c<0>(a), at_c<1>(a)); })];
    calendar_list = (calendar_term >> *(qi::omit[+qi::ascii::space] >> calendar_term))[zqg::assign(sum_terms)];

    clock_term = (count >> zqg::keyword_directive()[clock_units])[zqg::assign(
        [](const auto& a) { return zqg::clock_duration(zqg::clock_nanoseconds(at_c<0>(a), at_c<1>(a))); })];
    clock_list = (clock_term >> *(qi::omit[+qi::ascii::space] >> clock_term))[zqg::assign(sum_terms)];

    // For 90min the calendar list reads the count, finds no calendar unit and fails, so the second
    // alternative starts again at the 9.
    start = (calendar_list >> -(qi::omit[+qi::ascii::space] >> clock_list))[zqg::assign([](const auto& a) {
                zdr::time::duration result = at_c<0>(a);
                // Calendar terms write no exact part, so the clock list can replace it: 1d 12h
                // gives 1 day and 43,200 s. Without a clock list the optional is empty and the
                // calendar result stands.
                if (const auto& clock = at_c<1>(a)) result.exact = clock->exact;
                return result;
            })] |
            clock_list[zqg::assign([](const zdr::time::duration& d) { return d; })];
}

ZDR_SPIRIT_RULES_END

template class basic_datetime_duration_parser<true>;
// The constructor template is defined only in this source, so both values of is_signed must be
// instantiated here to match the header's extern declarations.
template class basic_datetime_duration_parser<false>;

} // namespace zdr::query
