/*
 * Gives the codes of the JSON value readers their category name and message texts, through one
 * shared category object.
 */
#include "zdr/json/error.hpp"

namespace zdr::json {

namespace {
// Constant initialisation makes the category usable from other static initialisers, whatever their
// order. Boost compares categories without an id by address, so codes match only while they share
// this single object.
constinit const json_error_category g_json_category{};
}

const boost::system::error_category& json_category() noexcept { return g_json_category; }

const char* json_error_category::name() const noexcept { return "json"; }

std::string json_error_category::message(int value) const
{
    switch (static_cast<error>(value)) {
    case error::none: return "No error";
    case error::expected_null: return "Expected null";
    case error::expected_object: return "Expected a JSON object";
    case error::expected_array: return "Expected a JSON array";
    case error::expected_string: return "Expected a string";
    case error::expected_boolean: return "Expected a boolean";
    case error::expected_number: return "Expected a number";
    case error::expected_integer: return "Expected an integer number";
    case error::expected_time_point: return "Expected a time point";
    case error::expected_id: return "Expected an id";
    case error::expected_endpoint: return "Expected an endpoint";
    case error::expected_log_level: return "Expected a log level";
    }
    // Reached for any integer that is not an enumerator, since an error_code can carry an
    // arbitrary value.
    return "Unknown error code";
}

} // namespace zdr::json
