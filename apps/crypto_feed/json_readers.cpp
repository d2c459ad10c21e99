/*
 * Converts single JSON values into strings, durations and flags, checking the kind first and
 * writing the destination last, so a refused value changes nothing.
 */
#include "apps/crypto_feed/json_readers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zdr::json {

using json_errc = zdr::json::error;

boost::system::error_code read_string(const boost::json::value& v, std::string& out)
{
    if (!v.is_string()) return make_error_code(json_errc::expected_string);
    copy_string(v, out);
    return {};
}

boost::system::error_code read_milliseconds(const boost::json::value& v, std::chrono::milliseconds& out)
{
    constexpr std::uint64_t max_count = std::numeric_limits<std::int64_t>::max();
    std::uint64_t count = 0;
    // Boost.JSON stores an integer as signed when it fits, as unsigned above that, and as a double
    // when written with a fraction or exponent, so all three forms are accepted.
    if (v.is_int64()) {
        if (v.get_int64() < 0) return make_error_code(json_errc::expected_number);
        count = static_cast<std::uint64_t>(v.get_int64());
    } else if (v.is_uint64()) {
        count = v.get_uint64();
    } else if (v.is_double()) {
        // The negated range test also refuses NaN, for which every comparison is false. 3e3 gives
        // 3000; 1.5 is refused.
        const double d = v.get_double();
        // 18446744073709551616.0 is 2^64: the first double beyond the unsigned range.
        if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d)
            return make_error_code(json_errc::expected_number);
        // From 2^63 upwards the result is clamped at once; smaller values convert exactly.
        count = d >= 9223372036854775808.0 ? max_count : static_cast<std::uint64_t>(d);
    } else {
        return make_error_code(json_errc::expected_number);
    }
    out = std::chrono::milliseconds(static_cast<std::int64_t>(count > max_count ? max_count : count));
    return {};
}

boost::system::error_code read_bool(const boost::json::value& v, bool& out)
{
    if (!v.is_bool()) return make_error_code(json_errc::expected_boolean);
    out = v.get_bool();
    return {};
}

void copy_string(const boost::json::value& v, std::string& out)
{
    const auto& s = v.get_string();
    // Copying by length keeps zero bytes inside the string.
    out.assign(s.data(), s.size());
}

} // namespace zdr::json
