// Readers of single JSON values into settings fields.
//
// A reader never throws: it returns an error of the JSON conversion category
// ("Expected a string", "Expected a number", "Expected a boolean") and leaves
// the destination unchanged when the value is of another kind.
#pragma once

#include <chrono>
#include <string>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "zdr/json/error.hpp"

namespace zdr::json {

// JSON string only.
boost::system::error_code read_string(const boost::json::value& v, std::string& out);

// A non-negative integral number: a signed integer >= 0, any unsigned
// integer, or a double in [0, 2^64) with an integral value (3000.0). Counts
// beyond the signed 64-bit range are kept as the largest count.
boost::system::error_code read_milliseconds(const boost::json::value& v, std::chrono::milliseconds& out);

// JSON true or false only.
boost::system::error_code read_bool(const boost::json::value& v, bool& out);

// Copies a value already known to be a string.
void copy_string(const boost::json::value& v, std::string& out);

} // namespace zdr::json
