/*
 * Finds the sub-selects in a SELECT's three condition slots, checks each one and writes the value
 * of a constant range into the tree in place of its node. A walk hands each sub-select slot to a
 * resolver, which either leaves the node for the per-row work after the read or asks the cluster
 * for one aggregate and overwrites the slot with a literal. The slots must already be the
 * context's own, since they are edited in place. The two query functions at the end change
 * nothing.
 */
#include "zdr/query/analysis/conditions/condition_sub_selects.hpp"

#include <memory>
#include <type_traits>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/sub_select_check.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/sub_select_columns.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace condition_sub_selects_detail {

// Calls `f(slot)` for every slot of the tree that holds a sub-select. Nodes
// another tree shares are copied before their operands can change.
template <class F>
zdr_error_t for_each_sub_select_slot(conditional_expression& slot, F&& f)
{
    if (slot.valueless_by_exception()) return zdr_e_ok;
    // Tested before the visit because `f` may assign a new value to the slot; inside std::visit
    // that would destroy the alternative being visited.
    if (slot.tag() == condition_tag::sub_select) return f(slot);
    return std::visit(
        [&f](auto& held) -> zdr_error_t {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                using Node = typename T::element_type;
                if (!held) return zdr_e_ok;
                // Copy on write: the new node still shares its children with the old one, so their
                // use counts rise and the walk copies them in turn on its way down. Without this,
                // a literal written below would also appear in the other tree that holds the node.
                if (held.use_count() > 1) held = std::make_shared<Node>(*held);
                if constexpr (requires { held->operand; }) {
                    return for_each_sub_select_slot(held->operand, f);
                } else {
                    if (const zdr_error_t e = for_each_sub_select_slot(held->left, f); e != zdr_e_ok) return e;
                    return for_each_sub_select_slot(held->right, f);
                }
            } else {
                return zdr_e_ok;
            }
        },
        slot.storage());
}

// The table a bound names: by name, or by the alias the statement gave it.
std::string bound_table(const identifier& bound, const analysis_context& context)
{
    // Aliases are tried first. With `t AS x`, both `x.ts` and `t.ts` come out as t, so bounds can
    // be compared by the string returned; a name that matches no alias is returned as it is.
    for (const auto& [name, table] : context.tables)
        if (table.alias.name == bound.table_name) return table.table.name;
    return bound.table_name;
}

// The one value of an aggregate as a literal of the condition language.
std::optional<conditional_expression> literal_of(const timestamped_column& column)
{
    // Two kinds of "no value" are kept apart: an engaged, default-built expression is NULL and a
    // valid result, while nullopt says that the type has no literal form and makes the caller
    // report an error.
    return std::visit(
        [](const auto& store) -> std::optional<conditional_expression> {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if (store.values.empty()) return conditional_expression{};
            const V& v = store.values.front();
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                          std::is_same_v<V, zdr::timespec>) {
                if (is_null_value(v)) return conditional_expression{};
                return conditional_expression(v);
            } else if constexpr (std::is_same_v<V, buffer_handle>) {
                if (!v) return conditional_expression{};
                // Built from pointer and length, so zero bytes inside the text are kept and no
                // terminator is needed.
                return conditional_expression(std::string(reinterpret_cast<const char*>(v->data()), v->size()));
            } else {
                return std::nullopt; // arrays
            }
        },
        column.values);
}

// Asks the cluster for the aggregate of one constant range.
zdr_error_t constant_value(cluster_operations& cluster, const sub_select& s, const statement_table& table,
                           std::int8_t column_type, conditional_expression& out, std::vector<std::string>& messages)
{
    std::vector<aggregation_item> items;
    sub_select_row_ranges(s, 1, nullptr, nullptr, items);
    std::shared_ptr<timestamped_column> column;
    const zdr_error_t e =
        fetch_sub_select_column(cluster, s, table.table.name, column_type, std::move(items), column, messages);
    if (is_failure(e)) return e;
    std::optional<conditional_expression> literal = literal_of(*column);
    if (!literal)
        return report_rule(messages, zdr_e_not_implemented, "Subquery '{}' has no value a condition can compare.",
                           sub_select_to_string(s));
    // `out` is the slot that holds the sub-select `s` refers to, so this assignment may free `s`.
    // Anything that reads `s`, the error text above included, has to come before it.
    out = std::move(*literal);
    return zdr_e_ok;
}

// Checks one sub-select of a condition and, for a constant range, replaces
// it by its value.
zdr_error_t resolve_slot(select_step_context& step, conditional_expression& slot)
{
    analysis_context& c = step.context;
    // The walk calls this only for slots tagged as sub-select, which is what makes the std::get
    // valid. `held` and `s` refer into the slot and last only until it is overwritten.
    const auto& held = std::get<std::shared_ptr<sub_select>>(slot.storage());
    if (!held) return zdr_e_internal_local;
    const sub_select& s = *held;
    if (const zdr_error_t e = check_sub_select(c, s); is_failure(e)) return e;

    const auto table = c.tables.find(s.table);
    // The check above has already accepted the table and column, so a miss here or below is
    // reported as an internal error and not as a mistake in the statement.
    if (table == c.tables.end()) return zdr_e_internal_local;
    const kernel::column_info* column = table->second.find_column(s.column.column.column_name);
    if (column == nullptr) return zdr_e_internal_local;
    const auto column_type = static_cast<std::int8_t>(column->type);
    // Stands before the split into constant and per-row ranges, so both kinds are refused alike
    // and the cluster is not asked for an aggregate that could not be compared.
    if (sub_select_result_type(s.column.aggregation, column_type) < 0 ||
        s.column.aggregation == zdr::aggregation_type::array_accum)
        return report_rule(c.messages, zdr_e_not_implemented, "Subquery '{}' has no value a condition can compare.",
                           sub_select_to_string(s));

    const auto* begin = std::get_if<identifier>(&s.range_begin);
    const auto* end = std::get_if<identifier>(&s.range_end);
    // One column bound is enough to make the range per-row; the other may be a constant. Two
    // column bounds must resolve to the same table, because one row has to supply both.
    if (begin != nullptr || end != nullptr) {
        if (begin != nullptr && end != nullptr && bound_table(*begin, c) != bound_table(*end, c))
            return report_rule(c.messages, zdr_e_not_implemented,
                               "A subquery whose range bounds name two tables is not supported yet.");
        return zdr_e_ok; // per row: computed on the client after the read
    }
    return constant_value(step.host.cluster, s, table->second, column_type, slot, c.messages);
}

} // namespace condition_sub_selects_detail

bool condition_has_sub_select(const conditional_expression& condition)
{
    // The operands are visited only when the node itself is no sub-select; after a first hit the
    // short circuit in the lambda stops further descent.
    if (condition.tag() == condition_tag::sub_select) return true;
    bool found = false;
    for_each_operand(condition, [&found](const conditional_expression& operand) {
        found = found || condition_has_sub_select(operand);
    });
    return found;
}

std::string sub_select_row_table(const sub_select& selection, const analysis_context& context)
{
    // The begin bound decides when both name a column. For a sub-select that passed
    // resolve_condition_sub_selects the end bound would give the same table.
    if (const auto* begin = std::get_if<identifier>(&selection.range_begin))
        return condition_sub_selects_detail::bound_table(*begin, context);
    if (const auto* end = std::get_if<identifier>(&selection.range_end))
        return condition_sub_selects_detail::bound_table(*end, context);
    return {};
}

zdr_error_t resolve_condition_sub_selects(select_step_context& step)
{
    namespace detail = condition_sub_selects_detail;
    analysis_context& c = step.context;
    // The first failure ends the step. Sub-selects resolved before it keep their literals, so the
    // context is then partly rewritten.
    for (conditional_expression* slot : {&c.prewhere, &c.where, &c.having}) {
        const zdr_error_t e = detail::for_each_sub_select_slot(
            *slot, [&step](conditional_expression& held) { return detail::resolve_slot(step, held); });
        if (is_failure(e)) return e;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
