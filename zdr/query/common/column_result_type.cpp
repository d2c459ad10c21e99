/*
 * Maps column types to result types with one switch; the overload for raw codes checks the range
 * and then delegates to it. Only symbol columns depend on how the caller reads them.
 */
#include "zdr/query/common/column_result_type.hpp"

namespace zdr::query {

std::optional<result_type> result_type_of_column(kernel::column_type type, symbols_read_as symbols) noexcept
{
    using ct = kernel::column_type;
    switch (type) {
    case ct::double_: return result_type::double_value;
    case ct::blob: return result_type::blob;
    case ct::int64: return result_type::int64;
    case ct::timestamp: return result_type::timestamp;
    case ct::string: return result_type::string;
    case ct::symbol: return symbols == symbols_read_as::code ? result_type::int64 : result_type::string;
    }
    // Reached when the enum holds a value that names no column type.
    return std::nullopt;
}

std::optional<result_type> result_type_of_column(std::int64_t type, symbols_read_as symbols) noexcept
{
    if (type < 0 || type > static_cast<std::int64_t>(kernel::column_type::symbol)) return std::nullopt;
    return result_type_of_column(static_cast<kernel::column_type>(type), symbols);
}

} // namespace zdr::query
