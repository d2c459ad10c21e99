/*
 * Adds up a time of day in nanoseconds from the inside out: seconds with their fraction, then the
 * optional seconds part, then hours and minutes.
 */
#include "zdr/query/grammar/time/time_of_day_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/fraction_uint_parser.hpp"

namespace zdr::query::grammar {

// GCC 12 reports the empty parser objects that these rules store in their
// boost::function as "maybe uninitialized" (they have no bytes to initialise).
ZDR_SPIRIT_RULES_BEGIN
time_of_day_rule::time_of_day_rule() : time_of_day_rule::base_type(time_of_day, "time")
{
    constexpr std::int64_t ns_per_second = 1'000'000'000;

    // At most two digits are taken, so "123:00" is a mismatch: after 12 comes 3, not ":".
    hours_field %= qi::uint_parser<std::uint32_t, 10, 1, 2>();
    minutes_field %= qi::uint_parser<std::uint32_t, 10, 1, 2>();
    seconds_field %= qi::uint_parser<std::uint64_t, 10, 1, 2>();

    second_fraction %= qi::lit('.') > zdr::fraction_uint_parser();

    // Without a "." the fraction is 0; "7.5" gives 7,500,000,000.
    seconds_and_fraction = (seconds_field >> (second_fraction | qi::attr(std::int64_t{0})))[assign(
        [](const auto& a) { return static_cast<std::int64_t>(at_c<0>(a)) * ns_per_second + at_c<1>(a); })];

    optional_seconds %= (qi::lit(':') >> seconds_and_fraction) | qi::attr(std::int64_t{0});

    time_of_day = (hours_field >> qi::lit(':') >> minutes_field >> optional_seconds)[assign([](const auto& a) {
        const std::int64_t minutes = static_cast<std::int64_t>(at_c<0>(a)) * 60 + at_c<1>(a);
        // 10:30:00.5 is 630 minutes, hence 37,800,500,000,000 ns; this product needs the 64-bit
        // type that minutes was widened to.
        return std::chrono::nanoseconds{minutes * 60 * ns_per_second + at_c<2>(a)};
    })];
}

ZDR_SPIRIT_RULES_END

time_of_day_rule::~time_of_day_rule() = default;

bool time_of_day_rule::parse(iterator& first, iterator last, std::chrono::nanoseconds& out) const
{
    return qi::parse(first, last, time_of_day, out);
}

} // namespace zdr::query::grammar
