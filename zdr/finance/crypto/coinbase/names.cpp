/*
 * Builds the names of a product's tables and order snapshots, and reads a snapshot's time back out
 * of its name. Builders that take a product normalise it the same way, so keys and listing
 * prefixes agree on its spelling. The key builder, the prefix builders and the reader share one
 * layout, as in coinbase/btc_usd_orders/snap_2016_03_12t05_08_36z.000000005, and have to change
 * together.
 */
#include "zdr/finance/crypto/coinbase/names.hpp"

#include <algorithm>
#include <locale>

#include <fmt/format.h>

#include "zdr/finance/civil.hpp"

namespace zdr::finance::coinbase {

// "BTC-USD" becomes "btc_usd"; letters are lowered by the global locale in force at the call.
std::string normalize_product(std::string_view product)
{
    std::string key(product);
    const std::locale loc;
    for (char& c : key) c = std::tolower(c, loc);
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

std::string product_key(std::string_view product) { return normalize_product(product); }

std::string make_table_name(std::string_view product, std::string_view kind)
{
    return fmt::format("coinbase/{}/{}", normalize_product(product), kind);
}

// Only ASCII letters are lowered, whatever the locale: "2016-03-12T05:08:36Z" becomes
// "2016_03_12t05_08_36z".
std::string snapshot_time_text(std::string_view iso_text)
{
    std::string text(iso_text);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ':' || c == '-')
            c = '_';
    }
    return text;
}

std::string snapshot_key(std::string_view product, zdr::timespec t)
{
    // Nanoseconds are padded to nine digits so that names within one second sort by time as text.
    return fmt::format("coinbase/{}_orders/snap_{}.{:09d}", normalize_product(product),
                       snapshot_time_text(iso_seconds_text(t.tv_sec)), t.tv_nsec);
}

std::string snapshot_day_prefix(std::string_view product, std::int32_t year, unsigned month, unsigned day)
{
    return fmt::format("coinbase/{}_orders/snap_{:04}_{:02}_{:02}", normalize_product(product), year, month, day);
}

// The padding matters for matching: an unpadded month 1 would match the keys of months 10 to 12
// and miss its own.
std::string snapshot_month_prefix(std::string_view product, std::int32_t year, unsigned month)
{
    return fmt::format("coinbase/{}_orders/snap_{:04}_{:02}", normalize_product(product), year, month);
}

namespace {

// A small cursor over the time text of an entry name.
struct cursor {
    std::string_view s;
    std::size_t i = 0;

    // Takes as many digits as it can up to max. On failure `out` is untouched, but the cursor may
    // have moved.
    bool digits(std::size_t min, std::size_t max, std::int64_t& out) noexcept
    {
        std::size_t n = 0;
        std::int64_t v = 0;
        while (n < max && i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (n < min) return false;
        out = v;
        return true;
    }

    bool one_of(char a, char b) noexcept
    {
        if (i < s.size() && (s[i] == a || s[i] == b)) {
            ++i;
            return true;
        }
        return false;
    }
};

} // namespace

// Gives (0, 0) for a name that holds no valid snapshot time; 2015_02_29 is refused because the day
// is checked against its month.
zdr::timespec snapshot_time_from_key(std::string_view name) noexcept
{
    constexpr zdr::timespec none{0, 0};
    // The last "/snap_": a product key may begin with "snap" itself.
    const auto at = name.rfind("/snap_");
    if (at == std::string_view::npos) return none;

    cursor c{name.substr(at + 6)};
    std::int64_t year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, nanos = 0;
    const bool ok = c.digits(4, 4, year) && c.one_of('_', '-') && c.digits(1, 2, month) && c.one_of('_', '-') &&
                    c.digits(1, 2, day) && c.one_of('t', 'T') && c.digits(1, 2, hours) && c.one_of('_', ':') &&
                    c.digits(1, 2, minutes) && c.one_of('_', ':') && c.digits(1, 2, seconds) && c.one_of('z', 'Z') &&
                    c.one_of('.', '.') && c.digits(1, 9, nanos);
    if (!ok) return none;
    // A name is ours only when every field is in range: anything else is not a
    // snapshot time, even when its digits happen to parse.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<unsigned>(month)) || hours > 23 ||
        minutes > 59 || seconds > 59)
        return none;

    // For 1970_01_02t00_00_01z.000000005 this is day 1, hence 86401 s and 5 ns. The last digits
    // count nanoseconds, not a fraction, so ".5" also means 5 ns.
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return zdr::timespec{days * 86400 + hours * 3600 + minutes * 60 + seconds, nanos};
}

} // namespace zdr::finance::coinbase
