/*
 * Resolves the windows of the select list: checks LEAD and LAG offsets, copies named window
 * definitions into the OVER clauses that refer to them, and validates the PARTITION BY columns.
 * One recursive walker visits the windows of an expression, and the queries for a window function
 * or a window name are built on it too. Resolution needs the statement's tables registered, since
 * partition columns are looked up there, and it changes the select list in place.
 */
#include "zdr/query/analysis/window_references.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/select_list_check.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// The largest signed 64-bit value, 2^63 - 1. Offsets are held unsigned, so a written -1 converted
// to that type becomes 2^64 - 1 and falls above this limit.
constexpr std::uint64_t max_row_offset = 9223372036854775807u;

// The OVER clause of a window node, or null for any other node.
over_clause* over_of(const expression& e)
{
    // The result is a mutable pointer although `e` is const, because constness does not reach
    // through the node's handle. Whoever writes through it changes the node itself, for every
    // holder of that node.
    over_clause* found = nullptr;
    std::visit(
        [&found](const auto& held) {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<T, unary_node<expression, window_op>> ||
                          std::is_same_v<T, binary_node<expression, lead_op>> ||
                          std::is_same_v<T, binary_node<expression, lag_op>>)
                found = &held->op.over;
        },
        e.storage());
    return found;
}

// Calls visit(over) for every window node of the tree, outer ones first,
// those inside a window's operands too; stops at the first failure.
template <typename Visit>
zdr_error_t for_each_window(const expression& e, Visit&& visit)
{
    // A valueless expression has no node to look at, and std::visit would throw on it.
    if (e.valueless_by_exception()) return zdr_e_ok;
    zdr_error_t code = zdr_e_ok;
    // The window is visited before its operands, so changes made by `visit` to an outer window are
    // in place when the inner ones are reached.
    if (over_clause* over = over_of(e)) code = visit(*over);
    if (is_failure(code)) return code;
    for_each_operand(e, [&](const expression& operand) {
        // for_each_operand goes on through the remaining operands, so this test skips them after a
        // failure and keeps the first code.
        if (!is_failure(code)) code = for_each_window(operand, visit);
    });
    return code;
}

// The row offset of a LEAD or LAG node with its function's name.
std::optional<std::pair<std::uint64_t, const char*>> shift_offset(const expression& e)
{
    if (const auto* lead = std::get_if<binary_node<expression, lead_op>>(&e.storage()); lead != nullptr && *lead)
        return std::pair{(*lead)->op.offset, "LEAD"};
    if (const auto* lag = std::get_if<binary_node<expression, lag_op>>(&e.storage()); lag != nullptr && *lag)
        return std::pair{(*lag)->op.offset, "LAG"};
    return std::nullopt;
}

// The first LEAD or LAG whose offset is no row count (negative as written,
// or 2^63 and above), with its function's name.
const char* bad_offset(const expression& e)
{
    if (e.valueless_by_exception()) return nullptr;
    // An offset equal to the limit is allowed. The node's own offset is tested before its
    // operands, so the outermost bad function is the one named.
    if (const auto shift = shift_offset(e); shift && shift->first > max_row_offset) return shift->second;
    const char* found = nullptr;
    for_each_operand(e, [&found](const expression& operand) {
        if (found == nullptr) found = bad_offset(operand);
    });
    return found;
}

bool names_a_window(const expression& e)
{
    bool named = false;
    (void)for_each_window(e, [&named](const over_clause& over) {
        // Names are only read here. The walk covers nested windows too, so a reference inside
        // another window's operand counts.
        named = named || !over.name.empty();
        return zdr_e_ok;
    });
    return named;
}

bool known_partition_column(const analysis_context& context, const std::string& name)
{
    // These two names are accepted without a table lookup; resolve_window_references likewise
    // requests no hidden column for them.
    if (name == kernel::timestamp_column_name || name == "$table") return true;
    return std::any_of(context.tables.begin(), context.tables.end(), [&name](const auto& entry) {
        const statement_table& table = entry.second;
        // One table with the column is enough, but it must be registered for the FROM or JOIN
        // part. A table registered only for some other part does not make the column known.
        return (table.parts & (table_part_from | table_part_join)) != 0 && table.find_column(name) != nullptr;
    });
}

} // namespace

bool has_window_function(const expression& e)
{
    bool found = false;
    (void)for_each_window(e, [&found](const over_clause&) {
        // The walk is not cut short after a hit, as the visitor returns success; the flag simply
        // stays set.
        found = true;
        return zdr_e_ok;
    });
    return found;
}

bool has_window_functions(const std::list<client_function>& items)
{
    return std::any_of(items.begin(), items.end(),
                       [](const client_function& item) { return has_window_function(item.expression); });
}

zdr_error_t resolve_window_references(select_step_context& step)
{
    analysis_context& context = step.context;
    const std::vector<named_window>& definitions = step.statement.windows;
    for (client_function& item : context.select_list) {
        // Offsets are checked before this item's expression is cloned or changed. Items earlier in
        // the list have already been resolved by then.
        if (const char* function = bad_offset(item.expression)) {
            context.messages.push_back(fmt::format("The offset of {} must be a row count from 0 to {} (see '{}').",
                                                   function, max_row_offset, item.text));
            return zdr_e_invalid_argument;
        }
        // Resolving a name writes into the window node, so the item first gets its own copy of the
        // tree; otherwise another holder of the same nodes would see the change. Items without a
        // named window are not written to and need no copy.
        if (names_a_window(item.expression)) item.expression = clone_expression(item.expression);
        const zdr_error_t code = for_each_window(item.expression, [&](over_clause& over) -> zdr_error_t {
            if (!over.name.empty()) {
                const auto definition = std::find_if(definitions.begin(), definitions.end(),
                                                     [&over](const named_window& w) { return w.name == over.name; });
                if (definition == definitions.end()) {
                    context.messages.push_back(fmt::format("Window '{}' referenced but not defined.", over.name));
                    return zdr_e_invalid_argument;
                }
                // The definition is copied, not moved, so several windows can refer to it. For
                // `OVER w` with w partitioned by `sym`, partition_by becomes {sym}; the name stays
                // set.
                over.partition_by = definition->partition_by;
                over.range = definition->range;
            }
            // This runs after the copy so that it covers columns from a named definition as well
            // as those written directly in the OVER clause.
            for (const std::string& name : over.partition_by) {
                if (!known_partition_column(context, name)) {
                    context.messages.push_back(
                        fmt::format("Got unknown column '{}' in the PARTITION BY clause (see '{}').", name, item.text));
                    return zdr_e_column_not_found;
                }
                if (name == kernel::timestamp_column_name || name == "$table") continue;
                // A partition column need not be selected by the user, so it is requested as a
                // hidden column; a failure of that request ends the whole step.
                if (const zdr_error_t e = request_hidden_column(context, name); is_failure(e)) return e;
            }
            return zdr_e_ok;
        });
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
