/*
 * Decides whether an expression has one value for all rows by walking it down to its leaves. An
 * operation qualifies only if all its operands do, and the operations listed in reads_rows answer
 * false before their operands are looked at. Leaves are judged by type alone.
 */
#include "zdr/query/expression/constant_operand.hpp"

#include <type_traits>

namespace zdr::query {

namespace {

// The nodes whose value depends on rows other than the one evaluated, or on
// none at all: their operand may be constant, they are not.
template <class Op>
constexpr bool reads_rows =
    std::is_same_v<Op, aggregation_op> || std::is_same_v<Op, agg_timestamp> || std::is_same_v<Op, window_op> ||
    std::is_same_v<Op, transformation_op> || std::is_same_v<Op, covariance> || std::is_same_v<Op, correlation> ||
    std::is_same_v<Op, slope> || std::is_same_v<Op, time_weighted_avg> || std::is_same_v<Op, lead_op> ||
    std::is_same_v<Op, lag_op> || std::is_same_v<Op, quantile>;

} // namespace

bool reads_no_row(const expression& value) noexcept
{
    if (value.valueless_by_exception()) return false;
    return std::visit(
        [](const auto& held) noexcept -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return false;
                // sum(1) stops here with false although its operand 1 would answer true.
                if constexpr (reads_rows<typename T::element_type::operation_type>)
                    return false;
                else if constexpr (requires { held->third; })
                    return reads_no_row(held->first) && reads_no_row(held->second) && reads_no_row(held->third);
                else if constexpr (requires { held->right; })
                    return reads_no_row(held->left) && reads_no_row(held->right);
                else
                    return reads_no_row(held->operand);
            } else {
                // Leaves are constant unless excluded here, so a new leaf type that depends on the
                // row must be added to this test.
                return !std::is_same_v<T, identifier> && !std::is_same_v<T, std::shared_ptr<sub_select>>;
            }
        },
        value.storage());
}

} // namespace zdr::query
