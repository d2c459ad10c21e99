/*
 * Converts single JSON values to C++ fields and reports misfits as error codes. The integer
 * readers go through to_uint64 or to_int64, which accept each JSON number kind as long as it holds
 * a whole value in range, and then narrow the result where the field is smaller. The readers of
 * identifiers, endpoints and log levels take the string first and hand it to a parser, turning its
 * complaint about malformed text into the matching JSON error.
 */
#include "zdr/config/value_readers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <boost/system/errc.hpp>

#include "zdr/json/error.hpp"
#include "zdr/network/endpoint.hpp"

namespace zdr::config {

namespace {

using zdr::json::error;

// Both constants are exact as doubles, whereas the largest 64-bit integers are not, so the range
// tests below compare with the power of two and a strict less-than.
constexpr double two_pow_63 = 9223372036854775808.0;
constexpr double two_pow_64 = 18446744073709551616.0;

bool to_uint64(const boost::json::value& v, std::uint64_t& out) noexcept
{
    // The kind depends on how the number was written: the parser yields int64 for 5, uint64 for
    // 9223372036854775808 and double for 5.0, and all three have to be accepted.
    switch (v.kind()) {
    case boost::json::kind::uint64: out = v.get_uint64(); return true;
    case boost::json::kind::int64:
        if (v.get_int64() < 0) return false;
        out = static_cast<std::uint64_t>(v.get_int64());
        return true;
    case boost::json::kind::double_: {
        // NaN fails both comparisons, so the negated test below refuses it too.
        const double d = v.get_double();
        // Range first: converting an out-of-range double is undefined.
        if (!(d >= 0.0 && d < two_pow_64)) return false;
        // Casting back shows whether a fraction was lost: 2.75 becomes 2, then 2.0, which differs.
        const auto u = static_cast<std::uint64_t>(d);
        if (static_cast<double>(u) != d) return false;
        out = u;
        return true;
    }
    default: return false;
    }
}

bool to_int64(const boost::json::value& v, std::int64_t& out) noexcept
{
    switch (v.kind()) {
    case boost::json::kind::int64: out = v.get_int64(); return true;
    case boost::json::kind::uint64:
        // Without this test a value from 2^63 upward would turn negative in the cast.
        if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(v.get_uint64());
        return true;
    case boost::json::kind::double_: {
        const double d = v.get_double();
        if (!(d > -two_pow_63 && d < two_pow_63)) return false;
        if (std::trunc(d) != d) return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    default: return false;
    }
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool level_from_text(std::string_view text, zdr::log::level& out)
{
    // One word, no blanks before it, nothing after it.
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end == 0 || end != text.size()) return false;

    // The position in the list becomes the level's value, so the order has to follow the
    // enumeration.
    static constexpr std::string_view names[] = {"detailed", "debug", "info", "warning", "error", "panic"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (text == names[i]) {
            out = static_cast<zdr::log::level>(i);
            return true;
        }
    }

    // strtol's reading of the word (it needs a terminated copy); the word
    // has no leading blanks, so strtol's own skipping never applies.
    const std::string word(text);
    char* stop = nullptr;
    errno = 0;
    long n = std::strtol(word.c_str(), &stop, 10);
    // No number at the start of the word, as in "verbose".
    if (stop == word.c_str()) return false;
    if (n > std::numeric_limits<std::int32_t>::max()) n = std::numeric_limits<std::int32_t>::max();
    if (n < std::numeric_limits<std::int32_t>::min()) n = std::numeric_limits<std::int32_t>::min();
    // Keeps the low eight bits: "300" gives 44, "-1" gives 255, and "99999999999", clamped to
    // 2147483647 first, also gives 255.
    out = static_cast<zdr::log::level>(static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) & 0xffu));
    return true;
}

} // namespace

error_code read_string(const boost::json::value& v, std::string& out)
{
    const auto* s = v.if_string();
    if (!s) return error::expected_string;
    // The length is passed so that a zero character inside the string does not end it.
    out.assign(s->data(), s->size());
    return {};
}

error_code read_bool(const boost::json::value& v, bool& out)
{
    const auto* b = v.if_bool();
    if (!b) return error::expected_boolean;
    out = *b;
    return {};
}

namespace {

// A number read as 64 bits, kept in the low bits of the narrower fields.
template <typename Unsigned>
error_code read_unsigned(const boost::json::value& v, Unsigned& out)
{
    // A local takes the number first, so out is untouched when the value is refused.
    std::uint64_t u = 0;
    if (!to_uint64(v, u)) return error::expected_number;
    out = static_cast<Unsigned>(u);
    return {};
}

} // namespace

error_code read_uint64(const boost::json::value& v, std::uint64_t& out) { return read_unsigned(v, out); }
error_code read_uint32(const boost::json::value& v, std::uint32_t& out) { return read_unsigned(v, out); }
error_code read_uint16(const boost::json::value& v, std::uint16_t& out) { return read_unsigned(v, out); }

error_code read_int64(const boost::json::value& v, std::int64_t& out)
{
    std::int64_t i = 0;
    if (!to_int64(v, i)) return error::expected_integer;
    out = i;
    return {};
}

error_code read_int32(const boost::json::value& v, std::int32_t& out)
{
    std::int64_t i = 0;
    if (!to_int64(v, i)) return error::expected_integer;
    // The unsigned casts drop the upper half: 4294967295 is stored as -1 and 3000000000 as
    // -1294967296.
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i)));
    return {};
}

error_code read_double(const boost::json::value& v, double& out)
{
    switch (v.kind()) {
    // Above 2^53 not every integer has a double of its own: 9007199254740993 becomes
    // 9007199254740992.
    case boost::json::kind::int64: out = static_cast<double>(v.get_int64()); return {};
    case boost::json::kind::uint64: out = static_cast<double>(v.get_uint64()); return {};
    case boost::json::kind::double_: out = v.get_double(); return {};
    default: return error::expected_number;
    }
}

error_code read_path(const boost::json::value& v, std::filesystem::path& out)
{
    std::string text;
    if (auto ec = read_string(v, text)) return ec;
    out.clear();
    out = std::filesystem::path(std::move(text));
    return {};
}

error_code read_node_id(const boost::json::value& v, zdr::id& out)
{
    const auto* s = v.if_string();
    if (!s) return error::expected_string;
    const std::error_code ec = zdr::id_from_text(std::string_view(s->data(), s->size()), out);
    if (!ec) return {};
    // Only malformed text gets the JSON code; another failure is passed on, converted to the Boost
    // type.
    if (ec == std::errc::invalid_argument) return error::expected_id;
    return error_code(ec);
}

error_code read_endpoint(const boost::json::value& v, boost::asio::ip::tcp::endpoint& out)
{
    const auto* s = v.if_string();
    if (!s) return error::expected_string;
    auto [endpoint, ec] = zdr::network::parse_endpoint(std::string_view(s->data(), s->size()));
    if (!ec) {
        // Stored only after a successful parse, so the field keeps its earlier value on failure.
        out = endpoint;
        return {};
    }
    if (ec == boost::system::errc::invalid_argument) return error::expected_endpoint;
    return ec;
}

error_code read_endpoint_list(const boost::json::value& v, std::vector<boost::asio::ip::tcp::endpoint>& out)
{
    // read_endpoint already has the form read_array expects. Elements before a failing one are
    // stored.
    return read_array(v, out, read_endpoint);
}

error_code read_log_level(const boost::json::value& v, zdr::log::level& out)
{
    const auto* s = v.if_string();
    if (!s) return error::expected_string;
    if (!level_from_text(std::string_view(s->data(), s->size()), out)) return error::expected_log_level;
    return {};
}

} // namespace zdr::config
