// The type a table column's values have in the results of a read: one rule
// for every reader of table columns (the result type codes are not the
// column type codes of the same numbers).
#pragma once

#include <cstdint>
#include <optional>

#include "zdr/query_results/column/result_type.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

// What a read gives for the values of a symbol column.
enum class symbols_read_as {
    text, // the symbols' texts: strings
    code, // the integer codes of the column's symbol table
};

// The result type of a column of `type`; none for a code that is no column
// type (each caller has its own answer for one).
[[nodiscard]] std::optional<result_type> result_type_of_column(kernel::column_type type,
                                                               symbols_read_as symbols) noexcept;
[[nodiscard]] std::optional<result_type> result_type_of_column(std::int64_t type, symbols_read_as symbols) noexcept;

} // namespace zdr::query
