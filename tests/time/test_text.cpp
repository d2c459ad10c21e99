/*
 * Checks the text made from times, byte counts and build data. Times are formatted in UTC, with a
 * given offset, with a named zone, and in the process's current zone. The tests of the current
 * zone change the TZ environment variable, which the whole process shares, so scoped_tz puts it
 * back at the end of each scope. Since the current time is not fixed, those tests check only the
 * shape and the offset of the text through is_local_timestamp, while the others compare whole
 * strings.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zdr/time/size_text.hpp"
#include "zdr/time/text.hpp"
#include "zdr/util/build_text.hpp"

namespace {

// Nanoseconds are dropped, not rounded: 0 s with 999,999,999 ns still gives 00:00:00. Negative
// counts run back from the epoch, so -1 is the last second of 1969.
TEST(TimeText, UtcSeconds)
{
    const std::vector<std::pair<zdr::timespec, std::string>> cases = {
        {{1'700'000'000, 0}, "2023-11-14T22:13:20Z"},
        {{0, 0}, "1970-01-01T00:00:00Z"},
        {{-1, 0}, "1969-12-31T23:59:59Z"},
        {{0, 999'999'999}, "1970-01-01T00:00:00Z"},
        {{-62'135'596'800, 0}, "0001-01-01T00:00:00Z"},
        {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
        {{253'402'300'799, 0}, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(zdr::time::format_utc_seconds(t), text) << t.tv_sec;
}

// The offset is in seconds and shifts the clock time in full, while the suffix shows only hours
// and minutes. With -90 the clock goes from 07:08:07 back to 07:06:37 and the suffix is -0001;
// with -30 the suffix has no minute left to show and takes a plus sign.
TEST(TimeText, LocalTimestampWithOffset)
{
    const std::int64_t utc = 1'714'979'287; // 2024-05-06T07:08:07Z
    const std::vector<std::tuple<std::int64_t, std::string>> cases = {
        {7'200, "2024-05-06T09:08:07+0200"}, {-(5 * 3600 + 30 * 60), "2024-05-06T01:38:07-0530"},
        {0, "2024-05-06T07:08:07+0000"},     {-30, "2024-05-06T07:07:37+0000"}, // minutes truncated towards zero
        {-90, "2024-05-06T07:06:37-0001"},   {13 * 3600 + 45 * 60, "2024-05-06T20:53:07+1345"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(zdr::time::format_local_timestamp(utc, offset), text) << offset;
}

// Berlin is checked at both instants because its offset changes with the season: +0200 in May,
// +0100 in January. A name the database does not know must throw instead of falling back to UTC.
TEST(TimeText, LocalTimestampFromTheZoneDatabase)
{
    const std::int64_t summer = 1'714'979'287; // 2024-05-06T07:08:07Z
    const std::int64_t winter = 1'704'438'000; // 2024-01-05T07:00:00Z
    EXPECT_EQ(zdr::time::format_local_timestamp(summer, "Europe/Berlin"), "2024-05-06T09:08:07+0200");
    EXPECT_EQ(zdr::time::format_local_timestamp(winter, "Europe/Berlin"), "2024-01-05T08:00:00+0100");
    EXPECT_EQ(zdr::time::format_local_timestamp(winter, "America/New_York"), "2024-01-05T02:00:00-0500");
    EXPECT_EQ(zdr::time::format_local_timestamp(summer, "Asia/Kolkata"), "2024-05-06T12:38:07+0530");
    EXPECT_THROW((void)zdr::time::format_local_timestamp(summer, "Not/A_Zone"), std::runtime_error);
}

// "YYYY-MM-DDTHH:MM:SS" followed by the given offset text.
bool is_local_timestamp(const std::string& text, const std::string& offset)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    // The length is compared first, so substr cannot throw on a short text and every index in the
    // loop below lies inside it.
    if (text.size() != shape.size() + offset.size() || text.substr(shape.size()) != offset) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A 'd' in the shape stands for one digit; the other characters must match exactly. Ranges
        // are not checked, so an hour of 99 would pass.
        const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Splits at every single space. For "a b" the first round takes [0, 1) and moves start to 2;
    // then find returns npos, min turns that into 3, "b" is taken and start becomes 4, which ends
    // the loop. Because of <=, an empty text gives one empty word and a trailing space gives an
    // empty last word.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Sets TZ (or, given null, unsets it) for the scope of one test and
// restores it.
class scoped_tz {
public:
    explicit scoped_tz(const char* value)
    {
        // The value is copied into a string before TZ is changed, since setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        if (value != nullptr)
            ::setenv("TZ", value, 1);
        else
            ::unsetenv("TZ");
    }
    // Nested objects unwind in reverse order, so an inner one brings back the outer one's value
    // before the outer one restores the original.
    ~scoped_tz()
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    // Empty means TZ was not set at all, which is not the same as being set to an empty text.
    std::optional<std::string> saved_;
};

TEST(TimeText, CurrentLocalTimestampFollowsTz)
{
    {
        scoped_tz tz("Asia/Kolkata");
        const std::string text = zdr::time::current_local_timestamp();
        EXPECT_TRUE(is_local_timestamp(text, "+0530")) << text;
    }
    {
        scoped_tz tz(":America/Argentina/Buenos_Aires");
        const std::string text = zdr::time::current_local_timestamp();
        EXPECT_TRUE(is_local_timestamp(text, "-0300")) << text;
    }
    // The text is kept for the process: one made on another thread under
    // another zone is not taken for this zone's.
    {
        scoped_tz tz("Asia/Kathmandu");
        std::string made_there;
        // Joining at once means the string is complete before it is read, and TZ is not changed
        // while the other thread uses it.
        std::thread{[&made_there] { made_there = zdr::time::current_local_timestamp(); }}.join();
        EXPECT_TRUE(is_local_timestamp(made_there, "+0545")) << made_there;
        scoped_tz other("Pacific/Chatham");
        const std::string text = zdr::time::current_local_timestamp();
        // Both of the zone's offsets are accepted, because the one in force depends on the date
        // the test runs.
        EXPECT_TRUE(is_local_timestamp(text, "+1245") || is_local_timestamp(text, "+1345")) << text;
    }
}

// Without TZ the text takes the system's zone (/etc/localtime): its offset
// is the one the zone database gives that zone, read independently here.
TEST(TimeText, CurrentLocalTimestampWithoutTzIsTheSystemZones)
{
    std::error_code ec;
    if (!std::filesystem::exists("/etc/localtime", ec)) GTEST_SKIP() << "no /etc/localtime";
    {
        // The C library read another zone while TZ named it: the text must
        // not keep that zone once TZ is gone.
        scoped_tz earlier("Asia/Kolkata");
        ::tzset();
        // localtime_r need not read TZ itself, hence the explicit tzset before it. The two
        // assertions then prove that the C library really holds the +0530 zone, without which the
        // rest of the test would show nothing.
        const std::time_t at = std::time(nullptr);
        std::tm local{};
        ASSERT_NE(::localtime_r(&at, &local), nullptr);
        ASSERT_EQ(local.tm_gmtoff, 5 * 3600 + 30 * 60);
    }
    scoped_tz tz(nullptr);
    const auto now = std::chrono::system_clock::now();
    const std::int64_t offset = date::current_zone()->get_info(now).offset.count();
    // The sign is taken off before dividing, so that quotient and remainder are both positive:
    // -12600 s gives 210 minutes and the text -0330.
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    const std::string expected = fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    const std::string text = zdr::time::current_local_timestamp();
    EXPECT_TRUE(is_local_timestamp(text, expected)) << text << " against " << expected;
}

// At most three decimals are shown, with trailing zeros removed: 1025 / 1024 = 1.00098 becomes
// 1.001, and 2,097,151 bytes, one short of 2 MiB, round to 2.
TEST(SizeText, BinaryPrefixes)
{
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1, "1 B"},
        {1000, "1000 B"},
        {1023, "1023 B"},
        {1024, "1 KiB"},
        {1025, "1.001 KiB"},
        {1536, "1.5 KiB"},
        {1'048'575, "1023.999 KiB"},
        {1'048'576, "1 MiB"},
        {2'097'151, "2 MiB"},
        {5ull << 30, "5 GiB"},
        {3ull << 40, "3 TiB"},
        {7ull << 50, "7 PiB"},
        {max64, "16 EiB"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(zdr::util::format_byte_size(count, "B", 1024), text) << count;
}

// A null unit counts as an empty one. The base changes only the divisor, not the prefix, so 1500
// at base 1000 is still "Ki". A unit of 25 characters fits; one of 26 gives an empty text instead
// of a cut one.
TEST(SizeText, UnitAndBase)
{
    EXPECT_EQ(zdr::util::format_byte_size(1536, "", 1024), "1.5 Ki");
    EXPECT_EQ(zdr::util::format_byte_size(2048, nullptr, 1024), "2 Ki");
    EXPECT_EQ(zdr::util::format_byte_size(1500, "B/s", 1000), "1.5 KiB/s");
    EXPECT_EQ(zdr::util::format_byte_size(1024, std::string(25, 'u').c_str(), 1024), "1 Ki" + std::string(25, 'u'));
    EXPECT_EQ(zdr::util::format_byte_size(1024, std::string(26, 'u').c_str(), 1024), "");
    // Past the last prefix the number grows and switches to scientific form.
    EXPECT_EQ(zdr::util::format_byte_size(1ull << 40, "B", 2), "4.295e09 YiB");
    // Base 2 uses up the eight prefixes quickly: 2^20 / 2^8 leaves 4096 at Yi, and 2^40 leaves
    // 2^32, which is written 4.295e09.
    EXPECT_EQ(zdr::util::format_byte_size(1ull << 20, "B", 2), "4096 YiB");
}

TEST(BuildText, Shapes)
{
    // "{major}.{minor}.{patch} {version} {revision} {date...}"
    const std::vector<std::string> version = words(zdr::util::version_text());
    // A minimum, not an exact count, because the date may span several words. The assertion also
    // guards the indexing below.
    ASSERT_GE(version.size(), 4u) << zdr::util::version_text();
    EXPECT_EQ(version[0], version[1]);
    EXPECT_EQ(std::count(version[0].begin(), version[0].end(), '.'), 2) << version[0];

    const std::vector<std::string> target = words(zdr::util::target_text());
    ASSERT_EQ(target.size(), 3u) << zdr::util::target_text();
    EXPECT_FALSE(target[0].empty());
    EXPECT_FALSE(target[1].empty());
    EXPECT_EQ(target[2], "64-bit");
}

} // namespace
