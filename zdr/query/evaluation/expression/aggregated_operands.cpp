#include "zdr/query/evaluation/expression/aggregated_operands.hpp"

#include <optional>

#include <fmt/format.h>

#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// The table column type whose values a result type holds.
std::optional<kernel::column_type> column_type_of_values(std::int32_t type) noexcept
{
    switch (type) {
    case code_of(result_type::double_value): return kernel::column_type::double_;
    case code_of(result_type::blob): return kernel::column_type::blob;
    case code_of(result_type::int64):
    case code_of(result_type::count): return kernel::column_type::int64;
    case code_of(result_type::timestamp): return kernel::column_type::timestamp;
    case code_of(result_type::string): return kernel::column_type::string;
    default: return std::nullopt;
    }
}

} // namespace

void check_aggregated_values(std::uint8_t kind, std::int32_t type, const expression& operand)
{
    const std::optional<kernel::column_type> values = column_type_of_values(type);
    if (!values) return;
    const auto aggregation = static_cast<zdr::aggregation_type>(kind);
    if (aggregation_supported(aggregation, static_cast<std::int8_t>(*values))) return;
    throw_api_exception(zdr_e_incompatible_type,
                        fmt::format("Unsupported aggregation: {}({}).", zdr::aggregation_type_name(aggregation),
                                    expression_to_string(operand)));
}

std::shared_ptr<timestamped_column> constant_on_rows(const timestamped_column& constant, const timestamped_column& rows)
{
    if (rows.empty() || constant.empty()) return std::make_shared<timestamped_column>(constant.type);
    auto out = std::make_shared<timestamped_column>(constant);
    fit_to_timestamps(*out, rows);
    return out;
}

} // namespace zdr::query
