// Errors of the JSON value readers.
//
// Readers of settings files, node configuration and status documents report
// that a value has the wrong kind with a code of this category ("json"). They
// never throw and leave their destination unchanged on failure. Syntax errors
// of a JSON text stay in Boost.JSON's own category (zdr::json::parse).
//
// The category has no one-byte id: these codes never travel on the wire.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_category.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/is_error_code_enum.hpp>

namespace zdr::json {

enum class error : std::uint32_t {
    none = 0,                      // "No error"
    expected_null = 0x10001,       // "Expected null"
    expected_object = 0x10002,     // "Expected a JSON object"
    expected_array = 0x10003,      // "Expected a JSON array"
    expected_string = 0x10004,     // "Expected a string"
    expected_boolean = 0x10005,    // "Expected a boolean"
    expected_number = 0x10006,     // "Expected a number"
    expected_integer = 0x10007,    // "Expected an integer number"
    expected_time_point = 0x10008, // "Expected a time point"
    expected_id = 0x10009,         // "Expected an id"
    expected_endpoint = 0x1000a,   // "Expected an endpoint"
    expected_log_level = 0x1000b,  // "Expected a log level"
};

class json_error_category final : public boost::system::error_category {
public:
    constexpr json_error_category() noexcept = default;
    using boost::system::error_category::message;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

[[nodiscard]] const boost::system::error_category& json_category() noexcept;

[[nodiscard]] inline boost::system::error_code make_error_code(error e) noexcept
{
    return {static_cast<int>(e), json_category()};
}

} // namespace zdr::json

template <>
struct boost::system::is_error_code_enum<zdr::json::error> {
    static constexpr bool value = true;
};
