#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/query/grammar/time/parse_timespec.hpp"
#include "zdr/time/text.hpp"

namespace test_parse_timespec {

namespace {

using zdr::timespec;

TEST(ParseTimespec, Texts)
{
    const std::vector<std::pair<std::string, std::optional<timespec>>> cases = {
        // The exchange's timestamps.
        {"2024-01-05T10:30:00.123456Z", timespec{1'704'450'600, 123'456'000}},
        {"2021-06-01T10:30:00.25Z", timespec{1'622'543'400, 250'000'000}},
        // Characters after the time point are not examined.
        {"2021-06-01T10:30:00Z trailing", timespec{1'622'543'400, 0}},
        {"2021-06-01 10:30:00", timespec{1'622'505'600, 0}},
        // An impossible date written YYYY-MM-DD is refused, not read as its year.
        {"2023-02-29", std::nullopt},
        {"epoch", timespec{0, 0}},
        // Not a time point.
        {"", std::nullopt},
        {"hello", std::nullopt},
        {" 2021-06-01", std::nullopt},
        {"123", std::nullopt},
        // A malformed fraction is refused, not cut short.
        {"2021-06-01T10:30:00.1234567890Z", std::nullopt},
        {"2021-06-01T10:30:00.Z", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(zdr::query::grammar::parse_timespec(text), expected) << '"' << text << '"';
}

TEST(ParseTimespec, LengthBoundsTheText)
{
    const char text[] = "2021-06-01T10:30:00.25Z";
    // Cut inside the fraction: fewer digits.
    EXPECT_EQ(zdr::query::grammar::parse_timespec(text, 21), (timespec{1'622'543'400, 200'000'000}));
    // Cut right after the ".": the fraction is missing.
    EXPECT_EQ(zdr::query::grammar::parse_timespec(text, 20), std::nullopt);
    // Cut inside the date: only the year remains.
    EXPECT_EQ(zdr::query::grammar::parse_timespec(text, 7), (timespec{1'609'459'200, 0}));
    EXPECT_EQ(zdr::query::grammar::parse_timespec(nullptr, 0), std::nullopt);
}

TEST(ParseTimespec, RoundTripsFormattedTimes)
{
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> seconds(-62'167'219'200, 253'402'300'799); // years 0000..9999
    std::uniform_int_distribution<std::int64_t> nanos(0, 999'999'999);
    for (int i = 0; i < 2'000; ++i) {
        const timespec t{seconds(rng), nanos(rng)};
        std::string text = zdr::time::format_utc_seconds(t);
        text.insert(text.size() - 1, fmt::format(".{:09}", t.tv_nsec));
        ASSERT_EQ(zdr::query::grammar::parse_timespec(text), t) << text;
    }
}

} // namespace

} // namespace test_parse_timespec
