#include "zdr/query/analysis/conditions/condition_intake.hpp"

#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/query/expression/clone.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query {

namespace condition_intake_detail {

template <class E>
bool is_zone_node(const E& value)
{
    bool found = false;
    std::visit(
        [&found](const auto& held) {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; })
                found = std::is_same_v<typename T::element_type::operation_type, at_time_zone>;
        },
        value.storage());
    return found;
}

// The zone of one AT TIME ZONE node, written into the node (its holders all
// see it: the zone follows from the name and never changes its meaning).
template <class Node>
zdr_error_t resolve_zone(std::vector<std::string>& messages, Node& node)
{
    if (is_zone_node(node.operand)) {
        messages.push_back("Nested AT TIME ZONE operations are not allowed");
        return zdr_e_not_implemented;
    }
    std::string name = node.op.zone;
    const date::time_zone* zone = zdr::time::find_time_zone(name);
    if (zone == nullptr) {
        messages.push_back(fmt::format("Invalid timezone specified: '{}'", node.op.zone));
        return zdr_e_invalid_argument;
    }
    node.op.zone = std::move(name);
    node.op.resolved_zone = zone;
    return zdr_e_ok;
}

template <class E>
zdr_error_t resolve_zones(std::vector<std::string>& messages, const E& value)
{
    if (value.valueless_by_exception()) return zdr_e_ok;
    return std::visit(
        [&messages](const auto& held) -> zdr_error_t {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return zdr_e_ok;
                auto& node = *held;
                if constexpr (std::is_same_v<typename T::element_type::operation_type, at_time_zone>) {
                    if (const zdr_error_t e = resolve_zone(messages, node); e != zdr_e_ok) return e;
                }
                if constexpr (requires { node.operand; }) {
                    return resolve_zones(messages, node.operand);
                } else if constexpr (requires { node.third; }) {
                    if (const zdr_error_t e = resolve_zones(messages, node.first); e != zdr_e_ok) return e;
                    if (const zdr_error_t e = resolve_zones(messages, node.second); e != zdr_e_ok) return e;
                    return resolve_zones(messages, node.third);
                } else {
                    if (const zdr_error_t e = resolve_zones(messages, node.left); e != zdr_e_ok) return e;
                    return resolve_zones(messages, node.right);
                }
            } else {
                return zdr_e_ok; // literals, columns, FIND requests, sets, sub-selects
            }
        },
        value.storage());
}

} // namespace condition_intake_detail

zdr_error_t resolve_condition_time_zones(std::vector<std::string>& messages, const conditional_expression& condition)
{
    return condition_intake_detail::resolve_zones(messages, condition);
}

zdr_error_t resolve_expression_time_zones(std::vector<std::string>& messages, const expression& value)
{
    return condition_intake_detail::resolve_zones(messages, value);
}

zdr_error_t take_conditions(const condition_intake& input, analysis_context& context)
{
    context.prewhere = clone_conditional_expression(input.prewhere);
    context.where = clone_conditional_expression(input.where);
    context.having = clone_conditional_expression(input.having);
    for (const conditional_expression* slot : {&context.prewhere, &context.where, &context.having})
        if (const zdr_error_t e = resolve_condition_time_zones(context.messages, *slot); e != zdr_e_ok) return e;
    for (const client_function& item : context.select_list)
        if (const zdr_error_t e = resolve_expression_time_zones(context.messages, item.expression); e != zdr_e_ok)
            return e;
    return zdr_e_ok;
}

} // namespace zdr::query
