/*
 * Searches an expression tree for an aggregate, stopping at the first one found. Operation nodes
 * are recognised at compile time by their operation_type, and the number of operands to search
 * follows from the member names of the node.
 */
#include "zdr/query/expression/contains_aggregation.hpp"

#include <type_traits>

namespace zdr::query {

namespace {

// window_op is not listed, so a window over sum(x) answers true only through its operand, and a
// window over a plain column answers false.
template <class Op>
constexpr bool is_aggregate =
    std::is_same_v<Op, aggregation_op> || std::is_same_v<Op, agg_timestamp> || std::is_same_v<Op, covariance> ||
    std::is_same_v<Op, correlation> || std::is_same_v<Op, slope> || std::is_same_v<Op, time_weighted_avg>;

} // namespace

bool contains_aggregation(const expression& value) noexcept
{
    if (value.valueless_by_exception()) return false;
    return std::visit(
        [](const auto& held) noexcept -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                using Node = typename T::element_type;
                if (!held) return false;
                if constexpr (is_aggregate<typename Node::operation_type>)
                    return true;
                else if constexpr (requires { held->third; })
                    return contains_aggregation(held->first) || contains_aggregation(held->second) ||
                           contains_aggregation(held->third);
                else if constexpr (requires { held->right; })
                    return contains_aggregation(held->left) || contains_aggregation(held->right);
                else
                    return contains_aggregation(held->operand);
            } else {
                return false; // literals, columns, sub-selects
            }
        },
        value.storage());
}

} // namespace zdr::query
