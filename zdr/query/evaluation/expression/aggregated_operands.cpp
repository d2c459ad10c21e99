#include "zdr/query/evaluation/expression/aggregated_operands.hpp"

#include <optional>

#include <fmt/format.h>

#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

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
