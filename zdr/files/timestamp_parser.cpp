#include "zdr/files/timestamp_parser.hpp"

#include <cstdint>
#include <cstring>

#include "zdr/files/import_numbers.hpp"
#include "zdr/files/time_text.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::files {

namespace {

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Two digits at pos, not above `max`; pos advances past them.
bool two_digits(std::string_view t, std::size_t& pos, int max, int& out) noexcept
{
    if (pos + 2 > t.size() || !digit(t[pos]) || !digit(t[pos + 1])) return false;
    out = (t[pos] - '0') * 10 + (t[pos + 1] - '0');
    pos += 2;
    return out <= max;
}

// Date part: year, month, day and the position after it. The year alone
// is the whole text; a full date takes its first ten characters and must
// be a day of the calendar.
bool parse_date(std::string_view t, int& year, int& month, int& day, std::size_t& pos) noexcept
{
    const std::size_t n = t.size();
    if (n < 4 || !digit(t[0]) || !digit(t[1]) || !digit(t[2]) || !digit(t[3])) return false;
    year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    month = 1;
    day = 1;
    if (n == 4) {
        pos = 4;
        return true;
    }
    // Character 4 is a separator of any kind.
    if (n < 10 || t[7] != '-') return false;
    std::size_t p = 5;
    if (!two_digits(t, p, 12, month) || month == 0) return false;
    p = 8;
    if (!two_digits(t, p, 31, day) || day == 0 ||
        static_cast<unsigned>(day) > zdr::time::last_day_of_month(year, static_cast<unsigned>(month)))
        return false;
    pos = 10;
    return true;
}

// Fraction digits at pos (at least one); nanoseconds out.
bool parse_fraction(std::string_view t, std::size_t& pos, std::int64_t& nanos) noexcept
{
    const std::size_t start = pos;
    std::uint64_t value = 0;
    std::uint64_t first_nine = 0;
    while (pos < t.size() && digit(t[pos])) {
        const auto d = static_cast<std::uint64_t>(t[pos] - '0');
        // value * 10 + d fits 64 bits unless value passes UINT64_MAX / 10.
        constexpr std::uint64_t limit = UINT64_MAX / 10;
        if (value > limit || (value == limit && d > UINT64_MAX % 10)) return false;
        value = value * 10 + d;
        if (pos - start < 9) first_nine = first_nine * 10 + d;
        ++pos;
    }
    const std::size_t k = pos - start;
    if (k == 0) return false;
    if (k <= 9) {
        for (std::size_t i = k; i < 9; ++i) first_nine *= 10;
    }
    nanos = static_cast<std::int64_t>(first_nine);
    return true;
}

// The form the file writers give every time point, its date (the first
// ten characters) read as `days`: "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ" (or a
// space for the T), read in one go. False for any other text, which the
// general reading then takes (and gives the same time point when this
// one would have).
bool read_written_form(std::string_view t, std::int64_t days, zdr_timespec_t& out) noexcept
{
    if (t.size() != 30 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || t[19] != '.' ||
        t[29] != 'Z' || !digit(t[28]))
        return false;
    const auto pair = [&t](std::size_t at) {
        return digit(t[at]) && digit(t[at + 1]) ? (t[at] - '0') * 10 + (t[at + 1] - '0') : 99;
    };
    const int hour = pair(11);
    const int minute = pair(14);
    const int second = pair(17);
    if (hour > 23 || minute > 59 || second > 59) return false;
    std::uint32_t first_eight = 0;
    if (!read_eight_digits(t.data() + 20, first_eight)) return false;
    out.tv_sec = days * 86400 + hour * 3600 + minute * 60 + second;
    out.tv_nsec = static_cast<std::int64_t>(first_eight) * 10 + (t[28] - '0');
    return true;
}

} // namespace

zdr_error_t parse_iso8601_timestamp(std::string_view t, zdr_timespec_t& out) noexcept
{
    iso8601_day_memo none;
    return parse_iso8601_timestamp(t, out, none);
}

zdr_error_t parse_iso8601_timestamp(std::string_view t, zdr_timespec_t& out, iso8601_day_memo& memo) noexcept
{
    if (t.empty()) return zdr_e_skipped;
    std::size_t pos = 0;
    std::int64_t days = 0;
    // parse_date reads no byte past the tenth of a text of ten bytes or
    // more, and a full date ends there: the same ten bytes, the same day.
    if (memo.held && t.size() >= 10 && std::memcmp(t.data(), memo.date, 10) == 0) {
        days = memo.days;
        pos = 10;
        if (read_written_form(t, days, out)) return zdr_e_ok;
    } else {
        int year = 0, month = 1, day = 1;
        if (!parse_date(t, year, month, day, pos)) return zdr_e_invalid_argument;
        days = time::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
        memo.held = pos == 10;
        if (memo.held) {
            std::memcpy(memo.date, t.data(), 10);
            memo.days = days;
        }
    }
    int hour = 0, minute = 0, second = 0;
    std::int64_t nanos = 0;
    std::int64_t offset = 0;
    if (pos < t.size() && (t[pos] == 'T' || t[pos] == ' ')) {
        ++pos;
        if (!two_digits(t, pos, 23, hour)) return zdr_e_invalid_argument;
        if (pos < t.size() && t[pos] == ':') {
            ++pos;
            if (!two_digits(t, pos, 59, minute)) return zdr_e_invalid_argument;
            if (pos < t.size() && t[pos] == ':') {
                ++pos;
                if (!two_digits(t, pos, 59, second)) return zdr_e_invalid_argument;
                if (pos < t.size() && t[pos] == '.') {
                    ++pos;
                    if (!parse_fraction(t, pos, nanos)) return zdr_e_invalid_argument;
                }
            }
        }
        if (pos < t.size()) {
            const char z = t[pos];
            if (z == 'Z') {
                ++pos;
            } else if (z == '+' || z == '-') {
                ++pos;
                int oh = 0, om = 0;
                if (!two_digits(t, pos, 23, oh)) return zdr_e_invalid_argument;
                if (pos < t.size() && t[pos] == ':') ++pos;
                if (!two_digits(t, pos, 59, om)) return zdr_e_invalid_argument;
                offset = (oh * 60 + om) * 60;
                if (z == '-') offset = -offset;
            }
        }
    }
    // The cell is read whole: what follows the time point makes it none.
    if (pos != t.size()) return zdr_e_invalid_argument;
    out.tv_sec = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    out.tv_nsec = nanos;
    return zdr_e_ok;
}

} // namespace zdr::files
