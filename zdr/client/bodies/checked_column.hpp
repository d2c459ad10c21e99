// One column of a table definition as the request bodies put it on the wire,
// once the definition's checks (tables/reserved_columns.hpp) accepted it.
#pragma once

#include <string_view>

#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

// `name` counts the name's terminating zero byte (a two-letter name has size
// 3; the zero is sent on the wire); `symbol_table` does not, and is empty
// when the column has none. Both view the caller's input, which must outlive
// the column.
struct checked_column {
    std::string_view name;
    kernel::column_type type = kernel::column_type::double_;
    std::string_view symbol_table;

    // The name without its terminating zero byte.
    [[nodiscard]] std::string_view bare_name() const noexcept
    {
        return name.empty() ? name : name.substr(0, name.size() - 1);
    }
};

} // namespace zdr::client
