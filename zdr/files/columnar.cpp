/*
 * Maps a column's type to its printed name and to the byte width of one packed value, through
 * switches that depend on nothing but their arguments.
 */
#include "zdr/files/columnar.hpp"

#include <fmt/format.h>

namespace zdr::files {

namespace {

const char* unit_suffix(time_unit unit) noexcept
{
    switch (unit) {
    case time_unit::second: return "s";
    case time_unit::milli: return "ms";
    case time_unit::micro: return "us";
    case time_unit::nano: return "ns";
    }
    // Reached only when `unit` holds a number outside the enumerators, since each of them returns
    // above.
    return "ns";
}

} // namespace

std::string type_name(const data_type& type)
{
    switch (type.kind) {
    case value_kind::boolean: return "bool";
    case value_kind::int32: return "int32";
    case value_kind::int64: return "int64";
    case value_kind::float32: return "float";
    case value_kind::float64: return "double";
    case value_kind::string: return "string";
    case value_kind::binary: return "binary";
    case value_kind::date32: return "date32[day]";
    case value_kind::date64: return "date64[ms]";
    case value_kind::timestamp:
        return type.utc ? fmt::format("timestamp[{}, tz=UTC]", unit_suffix(type.unit))
                        : fmt::format("timestamp[{}]", unit_suffix(type.unit));
    // Both fields are 8-bit unsigned integers, which fmt prints as numbers, not characters.
    case value_kind::decimal: return fmt::format("decimal128({}, {})", type.precision, type.scale);
    }
    return "unknown";
}

std::size_t value_width(value_kind kind) noexcept
{
    switch (kind) {
    case value_kind::int32:
    case value_kind::float32:
    case value_kind::date32: return 4;
    case value_kind::int64:
    case value_kind::float64:
    case value_kind::date64:
    case value_kind::timestamp: return 8;
    case value_kind::decimal: return 16;
    // Zero is no usable stride: booleans are packed eight to a byte and texts are found through
    // offsets. A new fixed-width kind without its own case also ends here, silently.
    default: return 0;
    }
}

} // namespace zdr::files
