// What the kernel entries, the drivers' adapters and the conversion entries
// return: code 0 with a new column, or 0xb1000022 (incompatible type)
// without one.
#pragma once

#include <memory>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct operation_result {
    zdr_error_t code = zdr_e_ok;
    std::shared_ptr<timestamped_column> column;
};

[[nodiscard]] inline operation_result incompatible_operand() noexcept { return {zdr_e_incompatible_type, nullptr}; }

// The refusal of every kernel entry: 0xb1000022 and no column, whatever the
// storage. Allocates nothing.
[[nodiscard]] inline operation_result incompatible_operands(const column_store&) noexcept
{
    return incompatible_operand();
}

} // namespace zdr::query
