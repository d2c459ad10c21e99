// Cast of timestamps to time units, IPv4 text, and time-zone shifts.
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "zdr/query_results/operations/conversions.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;

// Runs small hand-built columns through apply_cast, apply_ip and apply_at_time_zone, checking the
// result code before reading the returned column. A column of the wrong type is reported through
// that code, while a bad cast unit throws. The timestamps helper feeds the cast and zone tests;
// the IP test fills its own int64 column.
std::shared_ptr<timestamped_column> timestamps(const std::vector<zdr::timespec>& values)
{
    auto c = make_timestamped_column(3);
    std::int64_t row = 0;
    // Row n is stamped n seconds, apart from its value, so the zone test can tell a shifted value
    // from a shifted row time.
    for (const auto& v : values) c->append_value_at_end({row++, 0}, value_cell::of_timestamp(v));
    return c;
}

TEST(Conversions, CastToUnits)
{
    // Nanoseconds count forward from the seconds, also below zero: {-1, 500'000'000} is -1 s + 0.5
    // s, hence -500 ms.
    const struct {
        zdr::timespec value;
        std::uint8_t unit;
        std::int64_t expected;
    } cases[] = {
        {{1, 500}, unit_seconds, 1},
        {{1, 500}, unit_milliseconds, 1'000},
        {{1, 500}, unit_microseconds, 1'000'000},
        {{1, 500}, unit_nanoseconds, 1'000'000'500},
        {{-1, 500'000'000}, unit_seconds, 0}, // -0.5 s truncated toward zero
        {{-1, 500'000'000}, unit_milliseconds, -500},
        {zdr::null_timespec, unit_milliseconds, int64_null},
    };
    for (const auto& c : cases) {
        const auto r = apply_cast(timestamps({c.value}), c.unit);
        ASSERT_EQ(r.code, zdr_e_ok);
        EXPECT_EQ(r.column->type, 2);
        EXPECT_EQ(std::get<int64_values>(r.column->values).values.at(0), c.expected);
    }
    EXPECT_THROW((void)apply_cast(timestamps({{1, 0}}), 0), zdr::api_exception);
    EXPECT_THROW((void)apply_cast(timestamps({{1, 0}}), 5), zdr::api_exception);
    // Unit 5, which throws above with one row, passes when there are no rows.
    EXPECT_TRUE(apply_cast(timestamps({}), 5).column->empty());

    EXPECT_EQ(apply_cast(make_timestamped_column(0), unit_seconds).code, zdr_e_incompatible_type);
    EXPECT_EQ(apply_cast(make_timestamped_column(0), unit_seconds).column, nullptr);
    // Type -1 is passed through as ok with its type kept; the zone shift refuses the same column.
    const auto none = apply_cast(make_timestamped_column(-1), unit_seconds);
    EXPECT_EQ(none.code, zdr_e_ok);
    EXPECT_EQ(none.column->type, -1);
}

TEST(Conversions, IpText)
{
    auto ints = make_timestamped_column(2);
    // Only the low 32 bits count: 1 << 32 leaves 0, and -1 leaves all ones.
    for (std::int64_t v :
         std::vector<std::int64_t>{(192ll << 24) + (168ll << 16) + 1, (1ll << 32) - 1, 1ll << 32, -1, int64_null})
        ints->append_value_at_end({1, 0}, value_cell::of_int64(v));
    const auto r = apply_ip(ints);
    ASSERT_EQ(r.code, zdr_e_ok);
    std::vector<std::string> texts;
    // Each handle is dereferenced, so the null row must hold an empty buffer, not a null handle.
    for (const auto& b : std::get<buffer_values>(r.column->values).values)
        texts.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
    EXPECT_EQ(texts, (std::vector<std::string>{"192.168.0.1", "255.255.255.255", "0.0.0.0", "255.255.255.255", ""}));
    EXPECT_EQ(apply_ip(make_timestamped_column(5)).code, zdr_e_incompatible_type);
}

TEST(Conversions, TimeZoneAcrossDaylightSaving)
{
    // Paris changes its clocks at 01:00 UTC, between the two rows, so one offset for the whole
    // column would fail.
    const auto* paris = date::locate_zone("Europe/Paris");
    // 2024-03-31 00:30 UTC (+1 h), 02:30 UTC (+2 h), and a null value.
    const auto r = apply_at_time_zone(timestamps({{1711845000, 7}, {1711852200, 0}, zdr::null_timespec}), *paris);
    ASSERT_EQ(r.code, zdr_e_ok);
    const auto& out = std::get<timestamp_values>(r.column->values);
    EXPECT_EQ(out.values.at(0), (zdr::timespec{1711845000 + 3600, 7}));
    EXPECT_EQ(out.values.at(1), (zdr::timespec{1711852200 + 7200, 0}));
    EXPECT_TRUE(zdr::is_null(out.values.at(2)));
    EXPECT_EQ(out.timestamps.at(1), (zdr::timespec{1, 0})); // row timestamps unchanged

    EXPECT_EQ(apply_at_time_zone(make_timestamped_column(5), *paris).code, zdr_e_incompatible_type);
    EXPECT_EQ(apply_at_time_zone(make_timestamped_column(-1), *paris).code, zdr_e_incompatible_type);
}

} // namespace
