// has_value over a count column: per row 1 or 0 (null stays null). With the
// node flag set a row counts as "no value" when its count is at most 0; with
// it clear, as "has a value" when its count is above 0.
#include <variant>

#include "zdr/query_results/result_column_operations/kernel_entries.hpp"

namespace zdr::query {

namespace {

template <bool Empty>
operation_result count_test_rows(std::int32_t type, const column_store& operand)
{
    const auto* rows = std::get_if<int64_values>(&operand);
    if (rows == nullptr) return incompatible_operands(operand);
    operation_result result{zdr_e_ok, make_timestamped_column(type)};
    auto& out = std::get<int64_values>(result.column->values);
    out.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const std::int64_t v = rows->values[i];
        const std::int64_t value = is_null_value(v) ? int64_null : ((Empty ? v <= 0 : v > 0) ? 1 : 0);
        out.push_back(rows->timestamps[i], value);
    }
    return result;
}

} // namespace

operation_result has_value_rows(std::int32_t type, const has_value&, const column_store& operand)
{
    return count_test_rows<true>(type, operand);
}

operation_result has_value_2_rows(std::int32_t type, const has_value&, const column_store& operand)
{
    return count_test_rows<false>(type, operand);
}

} // namespace zdr::query
