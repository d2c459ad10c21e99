#include "zdr/finance/crypto/coinbase/messages.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

#include <boost/json/value.hpp>

namespace zdr::finance::coinbase {

order_record_type order_record_type_of(std::string_view t) noexcept
{
    // By length first: a stored row's type is read once per replayed event.
    switch (t.size()) {
    case 4:
        if (t == "open") return order_record_type::open;
        if (t == "done") return order_record_type::done;
        if (t == "stop") return order_record_type::stop;
        break;
    case 5:
        if (t == "match") return order_record_type::match;
        if (t == "limit") return order_record_type::limit;
        break;
    case 6:
        if (t == "change") return order_record_type::change;
        if (t == "market") return order_record_type::market;
        break;
    case 8:
        if (t == "received") return order_record_type::received;
        if (t == "activate") return order_record_type::activate;
        break;
    default: break;
    }
    return order_record_type::unknown;
}

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Length of the JSON-number prefix of `s`, or 0 when there is none.
std::size_t json_number_length(std::string_view s) noexcept
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n || !is_digit(s[i])) return 0;
    if (s[i] == '0') {
        ++i;
        if (i < n && is_digit(s[i])) return 0; // a leading zero followed by a digit
    } else {
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !is_digit(s[i])) return 0;
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !is_digit(s[i])) return 0;
        while (i < n && is_digit(s[i])) ++i;
    }
    return i;
}

// The "C" locale, made once; strtod_l with it does not depend on the global locale.
locale_t c_locale() noexcept
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Slow path for the rare texts std::from_chars reports out of range: strtod
// gives the infinities and signed zeros (and the subnormals) directly.
double strtod_c(std::string_view number)
{
    const std::string copy(number);
    errno = 0;
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

} // namespace

double number_from_text(std::string_view text) noexcept
{
    const std::size_t len = json_number_length(text);
    if (len == 0) return quiet_nan;
    const std::string_view number = text.substr(0, len);

    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc{} && ptr == number.data() + number.size()) return value;
    try {
        return strtod_c(number);
    } catch (...) {
        return quiet_nan;
    }
}

double number_from_json_text(const boost::json::value& v) noexcept
{
    const auto* s = v.if_string();
    if (s == nullptr) return quiet_nan;
    return number_from_text(std::string_view(*s));
}

double parse_double(const boost::json::value& v, std::string_view name) noexcept
{
    const auto* obj = v.if_object();
    if (obj == nullptr) return quiet_nan;
    const auto* member = obj->if_contains(name);
    if (member == nullptr) return quiet_nan;
    return number_from_json_text(*member);
}

} // namespace zdr::finance::coinbase
