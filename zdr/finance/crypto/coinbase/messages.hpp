// Readers of the values in the exchange's messages and REST replies.
//
// Prices, sizes and funds arrive as decimal strings ("6234.56"); times as
// ISO 8601 text ("2016-03-12T05:08:36.512Z"); the kind of an order message as
// its "type" text. These helpers are shared by the feed handler's writer and
// by the execution engine's loaders.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "zdr/time/timespec.hpp"

namespace zdr::finance::coinbase {

// A price, size or funds value that is not there (or did not read).
inline constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// The kind of an order message, from its "type" text (exact comparison).
enum class order_record_type : std::int8_t {
    unknown = -1,
    received = 0,
    open = 1,
    done = 2,
    match = 3,
    change = 4,
    activate = 5,
    stop = 6,
    limit = 7,
    market = 8,
};

order_record_type order_record_type_of(std::string_view type_text) noexcept;

// Reads a decimal number at the start of the text with the syntax of a JSON
// number: optional "-", an integer part ("0" or digits not starting with "0"),
// an optional fraction ("." and digits), an optional exponent. Characters after
// the number are ignored ("12.5x" reads 12.5). The result is the nearest double
// (ties to even); values beyond the double range give an infinity of their
// sign, values below the smallest subnormal a zero of their sign. Text that
// does not start with such a number ("007", "+1", " 1", "inf", "1.", "1e")
// gives a quiet NaN.
double number_from_text(std::string_view text) noexcept;

// number_from_text of a JSON string value; NaN for any other kind of value.
double number_from_json_text(const boost::json::value& v) noexcept;

// The same for a JSON value. A template, so that texts (which a JSON value
// could be made of) never pick this overload.
template <typename Value>
requires std::same_as<Value, boost::json::value>
double number_from_text(const Value& v) noexcept { return number_from_json_text(v); }

// The member `name` of the object `v` read as a decimal string. NaN when `v` is
// not an object, has no such member, or the member is not a string (null too).
double parse_double(const boost::json::value& v, std::string_view name) noexcept;

// The exchange's time text as a time point; (0, 0) when it is not a time point.
zdr::timespec parse_time(std::string_view text) noexcept;

} // namespace zdr::finance::coinbase
