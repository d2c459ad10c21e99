// Binding a condition's columns to the columns available for its
// evaluation: each column reference, and each aggregation of a column
// reference, is tied to one slot of the caller's slot map, and each symbol
// column carries whether its strings are needed or its codes suffice.
//
// Slot lookup for (aggregation c, column t.n with path p), first hit wins:
// (c, t, n, p); (c, t, n) when p is set; then the same two without t.
//
// The walk, by node:
//   column                 bound under "no aggregation"; unmatched: unbound
//   aggregation of column  bound whole when the map holds (its aggregation,
//                          the column); else its operand is walked, so the
//                          bare column binds instead
//   and, or, <, <=, >, >=, + - * / %, &, the pattern tests, ||
//                          strings needed below them
//   =, <>, IN              strings needed, unless a symbol column meets an
//                          int64 literal (a set of int64 for IN) or another
//                          symbol column of the same symbol table: codes
//                          compare directly
//   NOT, cast, agg_timestamp, negation, AT TIME ZONE
//                          the need passes through unchanged
//   IS NULL                strings never needed below it
//   literals, sets         nothing
// A flag set on a node affects its own subtree only. Bindings come in walk
// order (left operand first); a binding's sub-condition is the bound node as
// it sits inside its parent (null for the root). The bound condition shares
// its nodes with the input, so those pointers stay valid while it lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// What the caller offers for one column: its type (5 is a symbol column,
// which always names its symbol table), an index of the caller's meaning
// (a table column index, a result column position) and its symbol table.
struct condition_column_slot {
    std::uint8_t type = 0;
    std::int64_t index = 0;
    std::optional<std::string> symbol_table;
};

struct aggregated_column_key_order {
    bool operator()(const aggregated_column_key& a, const aggregated_column_key& b) const noexcept
    {
        return aggregated_column_key_less(a, b);
    }
};

using column_slot_map =
    boost::container::flat_map<aggregated_column_key, condition_column_slot, aggregated_column_key_order>;

// SymbolTables maps a symbol table's name to the caller's record of it.
template <class SymbolTables>
struct condition_column_binding {
    std::int64_t index = 0;
    const conditional_expression* sub_condition = nullptr; // null: the root
    std::optional<std::string> symbol_table;
    const typename SymbolTables::mapped_type* symbols = nullptr; // set only when strings are needed
};

template <class SymbolTables>
struct bound_condition {
    conditional_expression condition{true};
    std::vector<condition_column_binding<SymbolTables>> bindings;
    zdr_error_t status = zdr_e_ok;
};

// The slot of (aggregation, column) by the lookup order above, or the
// map's end.
[[nodiscard]] column_slot_map::const_iterator find_column_slot(const column_slot_map& slots,
                                                               aggregation_code aggregation, const identifier& column);

namespace condition_binding_detail {

// Whether strings are needed for the operands of =, <> (in_set false) or IN.
[[nodiscard]] bool strings_needed_for_pair(const column_slot_map& slots, const conditional_expression& left,
                                           const conditional_expression& right, bool in_set);

// Calls bind(index, sub-condition, slot, strings needed) for every binding
// in walk order.
template <class Bind>
void walk(const column_slot_map& slots, const conditional_expression& node, const conditional_expression* place,
          bool strings, Bind& bind)
{
    const std::uint8_t tag = node.tag();
    if (const auto* column = std::get_if<identifier>(&node.storage())) {
        const auto slot = find_column_slot(slots, aggregation_none, *column);
        if (slot != slots.end()) bind(place, slot->second, strings);
        return;
    }
    std::visit(
        [&](const auto& held) {
            if constexpr (requires { held->right; }) {
                if (!held) return;
                bool flag = true;
                if (tag == condition_tag::equal || tag == condition_tag::not_equal)
                    flag = strings_needed_for_pair(slots, held->left, held->right, false);
                else if (tag == condition_tag::in_)
                    flag = strings_needed_for_pair(slots, held->left, held->right, true);
                walk(slots, held->left, &held->left, flag, bind);
                walk(slots, held->right, &held->right, flag, bind);
            } else if constexpr (requires { held->operand; }) {
                if (!held) return;
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(held->op)>, aggregation_op>) {
                    if (const auto* column = std::get_if<identifier>(&held->operand.storage())) {
                        const auto slot = slots.find(aggregated_column_key{held->op.aggregation, *column});
                        if (slot != slots.end()) {
                            condition_column_slot whole = slot->second;
                            whole.symbol_table.reset(); // the aggregated column stands for the node
                            bind(place, whole, false);
                            return;
                        }
                    }
                }
                walk(slots, held->operand, &held->operand, tag == condition_tag::is_null ? false : strings, bind);
            }
        },
        node.storage());
}

} // namespace condition_binding_detail

template <class SymbolTables>
[[nodiscard]] bound_condition<SymbolTables> bind_condition_columns(conditional_expression condition,
                                                                   const column_slot_map& slots,
                                                                   const SymbolTables& symbol_tables)
{
    bound_condition<SymbolTables> out;
    std::vector<condition_column_binding<SymbolTables>> bindings;
    auto bind = [&](const conditional_expression* place, const condition_column_slot& slot, bool strings) {
        condition_column_binding<SymbolTables> b;
        b.index = slot.index;
        b.sub_condition = place;
        b.symbol_table = slot.symbol_table;
        if (strings && slot.type == 5 && slot.symbol_table) {
            const auto found = symbol_tables.find(*slot.symbol_table);
            if (found != symbol_tables.end()) b.symbols = &found->second;
        }
        bindings.push_back(std::move(b));
    };
    // The nodes are shared: moving the root keeps every operand where it is.
    out.condition = std::move(condition);
    condition_binding_detail::walk(slots, out.condition, nullptr, false, bind);
    out.bindings = std::move(bindings);
    return out;
}

} // namespace zdr::query
