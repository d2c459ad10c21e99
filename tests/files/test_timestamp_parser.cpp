// Time-point texts of imported cells: the accepted forms and the refusals
// (a cell is read whole: trailing text, an impossible date or a field out
// of range is no time point). Expected instants were computed apart with
// Python's datetime (seconds since the epoch, UTC).
#include <string>

#include <gtest/gtest.h>

#include "zdr/files/timestamp_parser.hpp"

namespace test_timestamp_parser {
namespace {

using zdr::files::parse_iso8601_timestamp;

TEST(TimestampText, AcceptedFormsAndTheirInstants)
{
    const struct {
        std::string text;
        std::int64_t seconds;
        std::int64_t nanos;
    } cases[] = {
        {"2020-01-01", 1577836800, 0},
        {"2020-01-01T10:30:15.5Z", 1577874615, 500000000},
        {"2020-01-01T10:00:00+02:00", 1577865600, 0},
        {"2020-01-01T10:00:00+0200", 1577865600, 0},
        {"2020-01-01T10:00:00-01:30", 1577878200, 0},
        {"2020-01-01T10:00:00.123456789123", 1577872800, 123456789},
        {"2020-01-01T10:00:00.000000000000000000001", 1577872800, 0},
        {"2020", 1577836800, 0},
        {"2020/05-17", 1589673600, 0},
        {"2020-01-01 10:00:00", 1577872800, 0},
        // The reference engine's CSV text of a TIMESTAMP.
        {"2016-03-12 00:00:00.0864", 1457740800, 86400000},
        {"2024-02-29T23:59:59Z", 1709251199, 0},
        {"2000-02-29", 951782400, 0},
        {"2020-01-01T10", 1577872800, 0},
        {"1969-12-31T23:59:59.5Z", -1, 500000000},
        {"0000-01-01", -62167219200, 0},
        {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
    };
    for (const auto& c : cases) {
        zdr_timespec_t t{7, 7};
        EXPECT_EQ(parse_iso8601_timestamp(c.text, t), zdr_e_ok) << c.text;
        EXPECT_EQ(t.tv_sec, c.seconds) << c.text;
        EXPECT_EQ(t.tv_nsec, c.nanos) << c.text;
    }
}

TEST(TimestampText, RefusedTextsLeaveThePointAlone)
{
    for (const std::string_view text :
         {"yesterday", "2020-05", "2020-05-1", "2020-131", "202", "2020-", "2020-1", "2020-01-01T24:00",
          "2020-01-01T10:60", "2020-01-01T10:00:60", "2020-01-01T10:00:00+02", "2020-01-01T10:00:00.", "2020-01-01T1",
          "2020-01-32", "2020-01-01T10:00:00.99999999999999999999", "2020-01-01T10:00:00+24:00", "2020-01x01",
          // Text after the time point, or a date the calendar lacks.
          "2024-05-01T00:00:16Zjunk", "2020-01-01T10:30:15x", "2020-01-01T10:30.5", "2020-01-01 ", "2020-01-01Z",
          "2020-13-45", "2020-5x", "2020-x", "2020-00-15", "2020-01-00", "2021-02-29", "1900-02-29",
          "2024-02-30T00:00:18Z", "2024-04-31", "2020-01-01T10:00:00Z+01:00", "2020-01-01t10:00"}) {
        zdr_timespec_t t{7, 7};
        EXPECT_EQ(parse_iso8601_timestamp(text, t), zdr_e_invalid_argument) << text;
        EXPECT_EQ(t.tv_sec, 7) << text;
    }
    zdr_timespec_t t{7, 7};
    EXPECT_EQ(parse_iso8601_timestamp("", t), zdr_e_skipped);
}

// A column of the texts the file writers give, one date for all: once the
// date is known, each text is read as the general form would read it, the
// refusals included.
TEST(TimestampText, WrittenFormAfterItsDate)
{
    const struct {
        std::string text;
        bool ok;
        std::int64_t seconds;
        std::int64_t nanos;
    } cases[] = {
        {"2026-12-28T00:00:00.000000000Z", true, 1798416000, 0},
        {"2026-12-28T23:59:59.999999999Z", true, 1798502399, 999999999},
        {"2026-12-28 12:34:56.000001000Z", true, 1798461296, 1000},
        {"2026-12-28T12:00:00.123456789Z", true, 1798459200, 123456789},
        {"2026-12-28T12:00:00.1234567890", true, 1798459200, 123456789},
        {"2026-12-28T12:00:00.000000000+01:00", true, 1798455600, 0},
        {"2026-12-28T24:00:00.000000000Z", false, 0, 0},
        {"2026-12-28T12:60:00.000000000Z", false, 0, 0},
        {"2026-12-28T12:00:60.000000000Z", false, 0, 0},
        {"2026-12-28T1a:00:00.000000000Z", false, 0, 0},
        {"2026-12-28T12:00:00.00000000xZ", false, 0, 0},
        {"2026-12-28T12:00:00.0000x0000Z", false, 0, 0},
        {"2026-12-28T12:00:00.000000000z", false, 0, 0},
        {"2026-12-28T12:00:00.000000000+", false, 0, 0},
        {"2026-12-28t12:00:00.000000000Z", false, 0, 0},
        {"2026-12-28T12:00:00 000000000Z", false, 0, 0},
        {"2026-12-28T12-00:00.000000000Z", false, 0, 0},
        {"2026-12-28T12:00:00.-00000000Z", false, 0, 0},
    };
    zdr::files::iso8601_day_memo memo;
    zdr_timespec_t first{};
    ASSERT_EQ(parse_iso8601_timestamp("2026-12-28", first, memo), zdr_e_ok);
    ASSERT_TRUE(memo.held);
    for (const auto& c : cases) {
        zdr_timespec_t t{7, 7};
        EXPECT_EQ(parse_iso8601_timestamp(c.text, t, memo), c.ok ? zdr_e_ok : zdr_e_invalid_argument) << c.text;
        EXPECT_EQ(t.tv_sec, c.ok ? c.seconds : 7) << c.text;
        EXPECT_EQ(t.tv_nsec, c.ok ? c.nanos : 7) << c.text;
    }
}

TEST(TimestampText, NothingBeyondTheTextIsRead)
{
    // Every prefix of a complete form, cut out of a longer buffer: the
    // parser must decide on the prefix alone.
    const std::string full = "2020-01-01T10:30:15.123456789+02:00";
    for (std::size_t n = 0; n <= full.size(); ++n) {
        std::string copy = full.substr(0, n);
        zdr_timespec_t t{};
        const auto rc = parse_iso8601_timestamp(std::string_view{copy.data(), n}, t);
        EXPECT_TRUE(rc == zdr_e_ok || rc == zdr_e_invalid_argument || (n == 0 && rc == zdr_e_skipped)) << n;
    }
}

} // namespace
} // namespace test_timestamp_parser
