// The result type of a column: what a table column reads as, and what an
// aggregation over a column gives.
#pragma once

#include <cstdint>
#include <optional>

#include "zdr/query_results/column/result_type.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

// How the rows of a symbol column read: the texts of their symbols, or the
// symbols' int64 codes.
enum class symbols_read_as : std::uint8_t { text, code };

// The result type of a table column of type `type` (kernel::column_type's
// codes): double, blob, int64, timestamp and string read as their own kind,
// a symbol column as `symbols` says. None for a code that is no column type:
// each caller keeps its own answer for it.
[[nodiscard]] std::optional<result_type> result_type_of_column(std::int64_t type, symbols_read_as symbols) noexcept;
[[nodiscard]] inline std::optional<result_type> result_type_of_column(kernel::column_type type,
                                                                      symbols_read_as symbols) noexcept
{
    return result_type_of_column(static_cast<std::int64_t>(type), symbols);
}

// The table column type whose values a result type code holds (a count's
// are int64): the reverse of result_type_of_column for the stored kinds.
// None for a code of any other kind.
[[nodiscard]] std::optional<kernel::column_type> column_type_of_values(std::int32_t type) noexcept;

// The result type code of aggregation kind `kind` over a column of type
// `type`: the kind's result rule (aggregation_records.hpp) among result type
// codes. The operand's type, double, count, int64, timestamp, the array of
// the operand's type (array_accum; -1 for a count column, which has no array
// type), or -1 for unnamed and the codes that name no aggregation.
[[nodiscard]] std::int32_t aggregation_result_column_type(std::uint8_t kind, std::int32_t type) noexcept;

} // namespace zdr::query
