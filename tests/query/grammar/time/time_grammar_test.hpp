// Helpers of the time grammar tests: a time point from its calendar fields
// (the values are cross-checked by time_points.py beside this file), and a
// run of one grammar with an expectation label preset, the way an enclosing
// statement grammar leaves one in effect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/query/grammar_runner.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::test {

// Seconds since 1970 of a UTC civil time, by counting days (Python's
// datetime gives the same numbers, see time_points.py).
constexpr zdr::timespec utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                            std::int64_t nanoseconds = 0)
{
    // Howard Hinnant's days_from_civil, written out here so that the tests
    // do not share the library's calendar code.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t{era} * 146'097 + doe - 719'468;
    return zdr::timespec{days * 86'400 + hour * 3'600 + minute * 60 + second, nanoseconds};
}

// Output of time_points.py.
static_assert(utc(1970, 1, 1).tv_sec == 0);
static_assert(utc(2000, 2, 29).tv_sec == 951782400);
static_assert(utc(2019, 2, 28).tv_sec == 1551312000);
static_assert(utc(2020, 2, 29).tv_sec == 1582934400);
static_assert(utc(2020, 12, 31).tv_sec == 1609372800);
static_assert(utc(2021, 1, 1).tv_sec == 1609459200);
static_assert(utc(2021, 2, 28).tv_sec == 1614470400);
static_assert(utc(2021, 6, 1, 10, 30).tv_sec == 1622543400);
static_assert(utc(1969, 12, 31, 23, 59, 59).tv_sec == -1);
static_assert(utc(4, 2, 29).tv_sec == -62035891200);
static_assert(utc(5000, 1, 1).tv_sec == 95617584000);
static_assert(utc(9999, 12, 31, 23, 59, 59).tv_sec == 253402300799);

// A run with `preset` as the label in effect when the grammar starts.
template <typename Grammar, typename Attribute>
grammar_run run_labelled(const Grammar& grammar, std::string_view text, Attribute& attribute,
                         zdr::query::grammar::error_context& context, std::string_view preset = "preset")
{
    context.label = preset;
    return run_grammar(grammar, text, attribute, &context);
}

} // namespace zdr::test
