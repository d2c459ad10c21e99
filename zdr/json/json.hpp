// Small utilities around Boost.JSON shared by the settings reader, the node
// configuration and status documents, and the query engine's JSON values.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/json/error.hpp"
#include "zdr/serialization/buffer.hpp"

namespace zdr::json {

// "null", "boolean", "number" (any of the three numeric kinds), "string",
// "JSON array", "JSON object"; for messages that show a value with its kind.
[[nodiscard]] std::string_view kind_name(const boost::json::value& v) noexcept;

// Parses one complete JSON text (strict: no comments, no trailing commas,
// nesting depth at most 32). On success moves the value into `out`; on error
// sets `out` to null and returns Boost.JSON's error. Malformed input never
// throws (memory exhaustion does).
[[nodiscard]] boost::system::error_code parse(const char* data, std::size_t size, boost::json::value& out);
[[nodiscard]] boost::system::error_code parse(std::string_view text, boost::json::value& out);

// Compact JSON text, as Boost.JSON serialises it (1.5 prints "1.5E0").
[[nodiscard]] std::string to_string(const boost::json::value& v);

// Indented JSON text: `indent` spaces per level, one element or member per
// line, "key": value, empty arrays and objects as "[]" and "{}", no line
// break after the last closing bracket. Scalars print compactly.
[[nodiscard]] std::string pretty_print(const boost::json::value& v, std::size_t indent);

// The value as plain text: a string's characters (still escaped as the
// serialiser writes them: a tab reads as backslash-t), any other value's
// compact JSON text.
[[nodiscard]] std::string to_text(const boost::json::value& v);
// The same bytes as to_text, in a shared buffer.
[[nodiscard]] std::shared_ptr<buffer> to_buffer(const boost::json::value& v);

} // namespace zdr::json
