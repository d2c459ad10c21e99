/*
 * Turns the exchange's timestamps into seconds and nanoseconds, and checks the shape of order ids,
 * by looking at fixed character positions. Lengths are tested before any indexing, and bad input
 * gives an empty optional or false, not an exception.
 */
#include "apps/crypto_feed/exchange_text.hpp"

#include <cstdint>

#include "zdr/time/calendar.hpp"

namespace zdr::finance::coinbase {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of `count` digits at `p`, or -1 when one is not a digit.
constexpr int digits(const char* p, int count) noexcept
{
    // Callers ask for at most 9 digits, and 999999999 still fits a 32-bit int; a longer run could
    // overflow.
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (!is_digit(p[i])) return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

constexpr bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

std::optional<zdr::timespec> parse_exchange_time(std::string_view text) noexcept
{
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS
    constexpr std::size_t fixed = 19;
    // At least 20 characters are guaranteed from here on, which keeps all the fixed positions
    // below, up to index 18, inside the text.
    if (text.size() < fixed + 1 || text.back() != 'Z') return std::nullopt;
    const char* p = text.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') return std::nullopt;
    const int year = digits(p, 4);
    const int month = digits(p + 5, 2);
    const int day = digits(p + 8, 2);
    const int hour = digits(p + 11, 2);
    const int minute = digits(p + 14, 2);
    const int second = digits(p + 17, 2);
    // A -1 from a non-digit fails these range checks too. The month is tested first, so the
    // month-length lookup only sees 1 to 12.
    if (year < 0 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > zdr::time::last_day_of_month(year, static_cast<unsigned>(month)))
        return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;

    std::int64_t nanoseconds = 0;
    const std::size_t rest = text.size() - fixed - 1; // between the seconds and the "Z"
    if (rest != 0) {
        // The rest includes the point. For ".803603" the rest is 7 and the fraction 6; the value
        // 803603 is then multiplied by 10 three times, giving 803603000 ns. A lone "." has
        // fraction 0 and is refused.
        const std::size_t fraction = rest - 1;
        if (p[fixed] != '.' || fraction == 0 || fraction > 9) return std::nullopt;
        const int value = digits(p + fixed + 1, static_cast<int>(fraction));
        if (value < 0) return std::nullopt;
        nanoseconds = value;
        for (std::size_t i = fraction; i < 9; ++i) nanoseconds *= 10;
    }
    const std::int64_t days =
        zdr::time::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds = days * zdr::time::seconds_per_day + hour * 3600 + minute * 60 + second;
    return zdr::timespec{seconds, nanoseconds};
}

bool is_order_id(std::string_view text) noexcept
{
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        // The four dash positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23.
        // Only the shape is checked, not the UUID's version or variant digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

} // namespace zdr::finance::coinbase
