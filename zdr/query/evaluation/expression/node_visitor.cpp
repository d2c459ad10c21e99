/*
 * Evaluates one operator node of an expression into a list of columns, each entry tied to a table.
 * execute_expression_node picks a handler by the node's type; the handler evaluates the operands
 * through evaluate_expression, pairs their lists and runs a column kernel on each pair.
 * operator_result_type runs the same kernels on columns without rows to learn a result type.
 * Refused types and lists that do not pair leave as API exceptions, while an empty operand list of
 * a binary node gives an empty result.
 */
#include "zdr/query/evaluation/expression/node_visitor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"
#include "zdr/query/evaluation/expression/aggregation_states.hpp"
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"
#include "zdr/query/evaluation/expression/grouped_operands.hpp"
#include "zdr/query/evaluation/expression/statistic_nodes.hpp"
#include "zdr/query/evaluation/expression/window_nodes.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/expression/scalar_casts.hpp"
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/query_results/operations/aggregated_columns.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/query_results/operations/conversions.hpp"
#include "zdr/query_results/operations/transformations.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace {

using column_ptr = std::shared_ptr<timestamped_column>;

// Logs the node as query text before throwing, because the exception itself carries only the code
// zdr_e_invalid_query. It never returns, so callers need no path after it.
[[noreturn]] void invalid_expression(const expression& node)
{
    log::detail::log_message(log::level::error, "Got invalid expression at '{}'", expression_to_string(node));
    throw_api_exception(zdr_e_invalid_query);
}

// Bridges the kernels that report a result code to the rest of this code, which expects failures
// as exceptions.
column_ptr take(operation_result result)
{
    if (result.code != zdr_e_ok) throw_api_exception(result.code);
    return std::move(result.column);
}

void sort_by_table(table_column_list& list)
{
    // The sort is stable, so entries of the same table keep their evaluated order and still pair
    // by position among themselves.
    std::stable_sort(list.begin(), list.end(),
                     [](const table_column& a, const table_column& b) { return a.table.name < b.table.name; });
}

// Checks and orders the operand lists of one node for pairing: lists of
// several entries must agree in count; when every list has several, they
// pair by table name.
template <std::size_t N>
bool pair_lists(const expression& node, std::array<table_column_list*, N> lists)
{
    // Holds the common size of the lists with more than one entry, 0 until one is seen. Sizes 1
    // and 3 pair, 3 and 3 pair, 2 and 3 throw.
    std::size_t several = 0;
    for (auto* list : lists) {
        // An empty operand is not an error: the caller gives back an empty result.
        if (list->empty()) return false;
        if (list->size() == 1) continue;
        if (several != 0 && list->size() != several) invalid_expression(node);
        several = list->size();
    }
    // Sorting is done only when no list is single. A single entry goes with every index, so beside
    // it the other lists keep their evaluated order, and the result does too.
    if (std::all_of(lists.begin(), lists.end(), [](auto* list) { return list->size() != 1; }))
        for (auto* list : lists) sort_by_table(*list);
    return true;
}

// Repeats a single entry for every index, which is how a constant meets the columns of several
// tables. The list must have passed pair_lists, so that a longer one covers each index used. The
// reference lives only as long as the list.
const table_column& entry(const table_column_list& list, std::size_t i) { return list.size() == 1 ? list[0] : list[i]; }

template <typename F>
table_column_list each_entry(table_column_list operand, F&& apply)
{
    // Null columns are passed on as well, so each function given here has to handle them. The
    // entry's table stays as it was.
    for (auto& e : operand) e.column = apply(e.column);
    return operand;
}

// The column operator of a binary node; std::nullptr_t for a node without one.
// Callers test the type, not the pointer: with -fsanitize GCC 12 no longer
// folds a function's address compared with null in a constant expression.
template <typename Op>
constexpr auto binary_operator()
{
    // An operator named here is served by both binary and operator_result_type. has_null is left
    // out because its kernel also takes the negated flag and so has another signature.
    if constexpr (std::is_same_v<Op, equal>)
        return apply_equal;
    else if constexpr (std::is_same_v<Op, not_equal>)
        return apply_not_equal;
    else if constexpr (std::is_same_v<Op, less>)
        return apply_less;
    else if constexpr (std::is_same_v<Op, less_equal>)
        return apply_less_equal;
    else if constexpr (std::is_same_v<Op, greater>)
        return apply_greater;
    else if constexpr (std::is_same_v<Op, greater_equal>)
        return apply_greater_equal;
    else if constexpr (std::is_same_v<Op, logarithm>)
        return apply_logarithm;
    else if constexpr (std::is_same_v<Op, power>)
        return apply_power;
    else if constexpr (std::is_same_v<Op, plus>)
        return apply_plus;
    else if constexpr (std::is_same_v<Op, minus>)
        return apply_minus;
    else if constexpr (std::is_same_v<Op, times>)
        return apply_times;
    else if constexpr (std::is_same_v<Op, divide>)
        return apply_divide;
    else if constexpr (std::is_same_v<Op, modulus>)
        return apply_modulus;
    else if constexpr (std::is_same_v<Op, bitwise_and>)
        return apply_bitwise_and;
    else if constexpr (std::is_same_v<Op, concat>)
        return apply_concat;
    else
        return std::nullptr_t{};
}

// Names a column's type for error messages. A missing column and a type without a case, such as
// none, both read as "null".
std::string_view column_type_text(const column_ptr& c) noexcept
{
    if (!c) return "null";
    switch (c->type) {
    case code_of(result_type::double_value): return "double";
    case code_of(result_type::blob): return "blob";
    case code_of(result_type::int64): return "int64";
    case code_of(result_type::timestamp): return "timestamp";
    case code_of(result_type::count): return "count";
    case code_of(result_type::string): return "string";
    case code_of(result_type::double_array): return "double array";
    case code_of(result_type::int64_array): return "int64 array";
    case code_of(result_type::blob_array): return "blob array";
    case code_of(result_type::timestamp_array): return "timestamp array";
    case code_of(result_type::string_array): return "string array";
    default: return "null";
    }
}

// Runs one operator over its operand columns; a refusal of their types
// without a text of its own gets one naming the operator and the types.
template <typename Op, typename Apply>
column_ptr with_type_message(Apply&& apply, const column_ptr& left, const column_ptr* right)
{
    try {
        // The kernels throw from inside this call, so all their work has to happen in the callable
        // for the message to be added.
        return apply();
    } catch (const api_exception& e) {
        // Other errors, and type errors that already explain themselves, pass through unchanged.
        if (e.code() != zdr_e_incompatible_type || !e.message().empty()) throw;
        // A null pointer here means a unary operator. A binary operator with a null right column
        // still passes a valid pointer, and that column is named "null" in the text.
        if (right != nullptr)
            throw_api_exception(zdr_e_incompatible_type,
                                fmt::format("Operator '{}' does not accept {} and {}.", operation_text<Op>(),
                                            column_type_text(left), column_type_text(*right)));
        throw_api_exception(zdr_e_incompatible_type, fmt::format("Operator '{}' does not accept {}.",
                                                                 operation_text<Op>(), column_type_text(left)));
    }
}

// An operand of a binary node. The concatenation kernels read an empty text
// as null, as a stored empty text is; an empty string literal joined to a
// value must add nothing to it instead, so it goes in as one zero byte,
// which is not null and contributes no bytes.
template <typename Op>
table_column_list binary_operand(const expression_context& context, const expression& operand)
{
    if constexpr (std::is_same_v<Op, concat>) {
        // Only a literal that stands directly as the operand is replaced; an empty string that
        // results from a column or a nested expression reaches the kernel as it is.
        if (const auto* text = std::get_if<std::string>(&operand.storage()); text != nullptr && text->empty())
            return evaluate_expression(context, expression{std::string(1, '\0')});
    }
    return evaluate_expression(context, operand);
}

// Runs a two-operand node over each pair of entries. Both operands are always evaluated, left
// first, even when one of them turns out to have no entries.
template <typename Node>
table_column_list binary(const expression_context& context, const expression& value, const Node& node)
{
    table_column_list a = binary_operand<typename Node::operation_type>(context, node.left);
    table_column_list b = binary_operand<typename Node::operation_type>(context, node.right);
    if (!pair_lists<2>(value, {&a, &b})) return {};
    // After pairing, each size is 1 or the common count, so the larger one is the number of
    // results: a constant with columns of three tables gives three entries.
    const std::size_t n = std::max(a.size(), b.size());
    table_column_list result;
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const table_column& l = entry(a, i);
        const table_column& r = entry(b, i);
        using op = typename Node::operation_type;
        column_ptr out = with_type_message<op>(
            [&] {
                column_ptr made;
                // has_null is called directly since it needs the node's negated flag;
                // binary_operator has no entry for it.
                if constexpr (std::is_same_v<op, has_null>)
                    apply_has_null(made, l.column, r.column, node.op.negated);
                else
                    binary_operator<op>()(made, l.column, r.column);
                return made;
            },
            l.column, &r.column);
        // The result belongs to the tables of both operands, so a node further up can pair it
        // again by name.
        result.push_back({merge_operand_tables(l.table, r.table), std::move(out)});
    }
    return result;
}

// Evaluates IF in one of two ways: a condition of a single value selects a whole branch, and any
// other condition is applied row by row over both branches.
table_column_list conditional_node(const expression_context& context, const expression& value,
                                   const ternary_operation<expression, conditional>& node)
{
    table_column_list c = evaluate_expression(context, node.first);
    // The test is on shape alone, so a table column that happens to hold one row also counts as
    // constant. A null condition column fails the test and goes to the row kernel.
    if (c.size() == 1 && c[0].column && c[0].column->size() == 1) {
        // A constant condition picks a branch whole; the other is never
        // evaluated. The int64 null is not zero: it picks THEN.
        if (c[0].column->type != code_of(result_type::int64))
            throw_api_exception(zdr_e_incompatible_type,
                                fmt::format("IF takes an int64 condition, not a {}.", column_type_text(c[0].column)));
        // The type check above has to come first, because std::get throws bad_variant_access when
        // the column holds another store. Any nonzero value picks THEN, negative ones included.
        const bool chosen = std::get<int64_values>(c[0].column->values).values[0] != 0;
        return evaluate_expression(context, chosen ? node.second : node.third);
    }
    // With a condition per row both branches are needed, so an error in either one fails the whole
    // node, which it would not do under a constant condition.
    table_column_list t = evaluate_expression(context, node.second);
    table_column_list e = evaluate_expression(context, node.third);
    if (!pair_lists<3>(value, {&c, &t, &e})) return {};
    // Any of the three may be a single entry: a condition over two tables with constant branches
    // gives two results that share the branch columns.
    const std::size_t n = std::max({c.size(), t.size(), e.size()});
    table_column_list result;
    result.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const table_column& ci = entry(c, i);
        const table_column& ti = entry(t, i);
        const table_column& ei = entry(e, i);
        column_ptr out;
        apply_conditional(out, ci.column, ti.column, ei.column);
        result.push_back({merge_operand_tables(ci.table, merge_operand_tables(ti.table, ei.table)), std::move(out)});
    }
    return result;
}

// Aggregates the operand for each table. A result already computed by a client GROUP BY is taken
// first; otherwise the operand is evaluated and folded, and the tables are merged into one entry
// if the context asks for it.
table_column_list aggregation_node(const expression_context& context,
                                   const unary_operation<expression, aggregation_op>& node)
{
    const auto kind = static_cast<std::uint8_t>(node.op.aggregation);
    // Grouped on the client: one row per group, computed before.
    if (!std::holds_alternative<identifier>(node.operand.storage())) {
        identifier grouped;
        // The generated name is put in an ordinary identifier, so the usual resolve finds the
        // grouped column under this aggregation kind.
        grouped.column_name = grouped_operand_name(node.operand);
        table_column_list found;
        for (const table_identity& table : context.columns.tables())
            if (auto column = context.columns.resolve(table, kind, grouped))
                found.push_back({table, std::move(column)});
        // One table with a grouped column is enough to skip the evaluation; tables without one
        // then have no entry in the result.
        if (!found.empty()) return found;
    }
    const auto aggregated = [&](const column_ptr& c) {
        // The operand is passed along with the type because the check concerns this expression; a
        // null column has no type to check.
        if (c) check_aggregated_values(kind, c->type, node.operand);
        column_ptr out;
        // A null column is aggregated as an empty column of type none, so the kernel always gets a
        // valid reference and decides itself what an aggregate of nothing is.
        apply_aggregation(out, c ? *c : timestamped_column(result_type::none), kind);
        return out;
    };
    table_column_list list = constant_over_rows(context, node.operand);
    // An empty list from constant_over_rows means it had nothing to give for this operand, and the
    // normal evaluation takes over.
    if (list.empty()) list = evaluate_expression(context, node.operand);
    list = each_entry(std::move(list), aggregated);
    if (!context.merge_tables || list.size() < 2) return list;
    // The fold starts from the last entry and then takes the others from the front: for tables A,
    // B, C it merges C with A and that result with B. Keep this order where the merge depends on
    // its sides.
    table_column folded = list.back();
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        column_ptr merged;
        // Both columns are dereferenced, which relies on the aggregation above having made a
        // column for every entry, null operands included.
        merge_aggregated_columns(merged, *folded.column, *list[i].column);
        folded.table = merge_operand_tables(folded.table, list[i].table);
        folded.column = std::move(merged);
    }
    return {std::move(folded)};
}

// The one-row column of a lookup resolved before evaluation.
column_ptr preresolved_column(const lookup_value& found, std::uint8_t target)
{
    // A found type of none means the table has no such lookup. The column still needs a type, so
    // it takes the one the lookup asked for.
    const bool present = found.type != code_of(result_type::none);
    auto column = make_timestamped_column(present ? found.type : result_type_of_table_type(target));
    std::visit(
        [&](auto& store) {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            // Both a missing table and a missing value give one null row, not an empty column, so
            // the result can still be spread over the key's rows.
            if (!present || std::holds_alternative<std::monostate>(found.value)) {
                store.push_back(zdr::null_timespec, null_storage_value<V>());
                return;
            }
            // The value must have exactly the type the store holds; nothing is converted. An int64
            // found for a column of doubles throws instead of being stored as a double.
            std::visit(
                [&](const auto& value) {
                    using T = std::remove_cvref_t<decltype(value)>;
                    // Text is copied into a buffer of its own, so the column does not depend on
                    // the lifetime of the lookup value.
                    if constexpr (std::is_same_v<V, buffer_handle> && std::is_same_v<T, std::string>)
                        store.push_back(zdr::null_timespec, zdr::make_shared_buffer_copy(value.data(), value.size()));
                    else if constexpr (std::is_same_v<V, T>)
                        store.push_back(zdr::null_timespec, value);
                    else
                        throw_api_exception(zdr_e_incompatible_type); // a value of another kind than its type
                },
                found.value);
        },
        column->values);
    return column;
}

// Per entry: the value the statement resolved for the entry's table, else
// the cluster's lookup of the entry's values; a null column stays null.
table_column_list lookup_node(const expression_context& context, const unary_operation<expression, lookup>& node)
{
    // Type 255 is replaced by 4, the string type in the numbering of remote_lookup; other types
    // are passed as they are.
    const std::uint8_t target = node.op.type == 255 ? 4 : node.op.type;
    // The operand is evaluated even when its lookup is already resolved, since its entries say
    // which tables and how many rows the result has.
    table_column_list list = evaluate_expression(context, node.operand);
    for (auto& e : list) {
        if (const auto found = context.columns.preresolved_lookup(node.operand, e.table)) {
            // The table's value on every row the key has.
            column_ptr value = preresolved_column(*found, target);
            // The resolved column has one row with a null time. For a key column of three rows it
            // becomes three equal values at the key's times; for a null, empty or one-row key it
            // stays as it is.
            if (e.column && e.column->size() > 1) fit_to_timestamps(*value, *e.column);
            e.column = std::move(value);
        } else if (e.column)
            e.column = context.columns.remote_lookup(target, e.column);
    }
    return list;
}

column_ptr rounded(const column_ptr& c, const rounding& r)
{
    column_ptr out;
    switch (r.mode) {
    case rounding_mode::nearest: apply_rounding_round(out, c, r.digits); break;
    case rounding_mode::floor: apply_rounding_floor(out, c, r.digits); break;
    case rounding_mode::ceil: apply_rounding_ceil(out, c, r.digits); break;
    case rounding_mode::inward: apply_rounding_inward(out, c, r.digits); break;
    case rounding_mode::outward: apply_rounding_outward(out, c, r.digits); break;
    // A mode outside the enumeration throws a standard exception, which with_type_message does not
    // catch or reword.
    default: throw std::bad_variant_access();
    }
    return out;
}

template <typename Node>
column_ptr unary_column(const Node& node, [[maybe_unused]] const date::time_zone* zone, const column_ptr& c)
{
    using op = typename Node::operation_type;
    column_ptr out;
    // The chain is resolved at compile time, one branch per operator. Kernels that return a code
    // go through take, the others fill out; those that need a reference get an empty column of
    // type none in place of null.
    if constexpr (std::is_same_v<op, negation>)
        apply_negation(out, c);
    else if constexpr (std::is_same_v<op, exponential>)
        apply_exponential(out, c);
    else if constexpr (std::is_same_v<op, logn>)
        apply_logn(out, c);
    else if constexpr (std::is_same_v<op, has_value>)
        apply_has_value(out, c, node.op.negated);
    else if constexpr (std::is_same_v<op, rounding>)
        out = rounded(c, node.op);
    else if constexpr (std::is_same_v<op, cast>)
        out = take(apply_cast(c, static_cast<std::uint8_t>(node.op.kind)));
    else if constexpr (std::is_same_v<op, ip>)
        out = take(apply_ip(c));
    else if constexpr (std::is_same_v<op, transformation_op>)
        out = transform_column(c ? *c : timestamped_column(result_type::none), node.op.kind, node.op.arguments);
    else if constexpr (std::is_same_v<op, quantile>)
        apply_quantile(out, c ? *c : timestamped_column(result_type::none), node.op.value);
    else if constexpr (std::is_same_v<op, at_time_zone>) {
        // This comes before the zone check, so a null column needs no zone.
        if (!c) return c; // a null column stays null
        if (zone == nullptr) throw_api_exception(zdr_e_invalid_argument);
        out = take(apply_at_time_zone(c, *zone));
    } else
        throw_api_exception(zdr_e_not_implemented);
    return out;
}

template <typename Node>
table_column_list unary(const expression_context& context, const Node& node)
{
    using op = typename Node::operation_type;
    // The zone is found once per node, not once per entry or row.
    [[maybe_unused]] const date::time_zone* const zone = [&]() -> const date::time_zone* {
        // Only at_time_zone looks a zone up; for other operators the pointer is null and
        // unary_column does not read it.
        if constexpr (std::is_same_v<op, at_time_zone>)
            return zone_of(node.op);
        else
            return nullptr;
    }();
    return each_entry(evaluate_expression(context, node.operand), [&](const column_ptr& c) -> column_ptr {
        // The null last argument marks the operator as unary, so a refusal names a single type.
        return with_type_message<op>([&] { return unary_column(node, zone, c); }, c, nullptr);
    });
}

// The unary nodes whose result type is their kernel's rule over the
// operand's type alone.
template <typename Op>
inline constexpr bool typed_by_kernel = std::is_same_v<Op, negation> || std::is_same_v<Op, exponential> ||
                                        std::is_same_v<Op, logn> || std::is_same_v<Op, rounding>;

} // namespace

// Finds the type a node would give for operands of the given result types, listed left to right.
// It reads no data, and gives nothing when the type does not follow from a kernel here. Operand
// types the kernel refuses throw with the same message as a real evaluation.
std::optional<std::int32_t> operator_result_type(const expression& node, std::span<const std::int32_t> operands)
{
    return std::visit(
        [&](const auto& alternative) -> std::optional<std::int32_t> {
            using T = std::remove_cvref_t<decltype(alternative)>;
            // Node kinds are told apart by their members: right marks a binary node, operand a
            // unary one. Ternary nodes and literals match neither and give no type.
            if constexpr (requires { alternative->right; }) {
                using op = typename T::element_type::operation_type;
                // Binary nodes without a plain kernel, such as has_null or covariance, end here
                // with no answer.
                if constexpr (!std::is_null_pointer_v<decltype(binary_operator<op>())>) {
                    if (!alternative || operands.size() < 2) return std::nullopt;
                    // The columns have a type but no rows, so the kernel only does its type
                    // selection, and the type of its output is the answer.
                    const column_ptr left = make_timestamped_column(operands[0]);
                    const column_ptr right = make_timestamped_column(operands[1]);
                    const column_ptr out = with_type_message<op>(
                        [&] {
                            column_ptr made;
                            binary_operator<op>()(made, left, right);
                            return made;
                        },
                        left, &right);
                    if (out) return out->type;
                }
            } else if constexpr (requires { alternative->operand; }) {
                using op = typename T::element_type::operation_type;
                // Other unary nodes are left out since their type also depends on the node itself,
                // as the target kind of a cast does.
                if constexpr (typed_by_kernel<op>) {
                    if (!alternative || operands.empty()) return std::nullopt;
                    const column_ptr operand = make_timestamped_column(operands[0]);
                    // The null zone is harmless because at_time_zone is not among the operators
                    // typed by their kernel.
                    const column_ptr out = with_type_message<op>(
                        [&] { return unary_column(*alternative, nullptr, operand); }, operand, nullptr);
                    if (out) return out->type;
                }
            }
            return std::nullopt;
        },
        node.storage());
}

// Entry point for one node. Literals, columns and sub-selects are handed back to
// evaluate_expression, which has to answer them itself, or the two functions would call each other
// without end.
table_column_list execute_expression_node(const expression_context& context, const expression& value)
{
    return std::visit(
        [&](const auto& alternative) -> table_column_list {
            using T = std::remove_cvref_t<decltype(alternative)>;
            // The special unary nodes must be tested before the general operand branch. They have
            // an operand too, and would otherwise reach unary_column, which throws
            // zdr_e_not_implemented for them.
            if constexpr (std::is_same_v<T, unary_node<expression, aggregation_op>>)
                return aggregation_node(context, *alternative);
            else if constexpr (std::is_same_v<T, unary_node<expression, lookup>>)
                return lookup_node(context, *alternative);
            else if constexpr (std::is_same_v<T, unary_node<expression, agg_timestamp>>)
                return each_entry(evaluate_expression(context, alternative->operand), [](const column_ptr& c) {
                    // make_agg_timestamp_column takes a reference, so null has to be caught first.
                    return c ? make_agg_timestamp_column(*c) : c; // a null column stays null
                });
            else if constexpr (std::is_same_v<T, unary_node<expression, window_op>>)
                return window_node(context, *alternative);
            else if constexpr (std::is_same_v<T, ternary_node<expression, conditional>>)
                return conditional_node(context, value, *alternative);
            else if constexpr (requires { alternative->operand; })
                return unary(context, *alternative);
            else if constexpr (requires { alternative->right; }) {
                using op = typename T::element_type::operation_type;
                // has_null is named separately because binary_operator gives no kernel for it, yet
                // binary handles it. A new binary operator without a branch in this chain stops
                // the build at the static_assert, whereas an unhandled unary one fails only when
                // it is evaluated.
                if constexpr (!std::is_null_pointer_v<decltype(binary_operator<op>())> || std::is_same_v<op, has_null>)
                    return binary(context, value, *alternative);
                else if constexpr (std::is_same_v<op, covariance>)
                    return statistic_node(context, value, alternative->left, alternative->right,
                                          zdr::aggregation_type::covariance);
                else if constexpr (std::is_same_v<op, correlation>)
                    return statistic_node(context, value, alternative->left, alternative->right,
                                          zdr::aggregation_type::correlation);
                else if constexpr (std::is_same_v<op, slope>)
                    return statistic_node(context, value, alternative->left, alternative->right,
                                          zdr::aggregation_type::slope);
                else if constexpr (std::is_same_v<op, time_weighted_avg>)
                    return statistic_node(context, value, alternative->left, alternative->right,
                                          zdr::aggregation_type::time_weighted_avg);
                else if constexpr (std::is_same_v<op, lead_op>)
                    return lead_node(context, value, *alternative);
                else if constexpr (std::is_same_v<op, lag_op>)
                    return lag_node(context, value, *alternative);
                else
                    static_assert(!sizeof(op), "a binary node without a handler");
            } else
                return evaluate_expression(context, value); // literals, columns, sub-selects
        },
        value.storage());
}

} // namespace zdr::query
