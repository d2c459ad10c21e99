// What the kernel entries, the drivers' adapters and the conversion entries
// return: code 0 with a new column, or 0xb1000022 (incompatible type)
// without one.
#pragma once

#include <memory>

#include "zdr/query_results/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct operation_result {
    zdr_error_t code = zdr_e_ok;
    std::shared_ptr<timestamped_column> column;
};

[[nodiscard]] inline operation_result incompatible_operand() noexcept { return {zdr_e_incompatible_type, nullptr}; }

} // namespace zdr::query
