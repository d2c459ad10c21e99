/*
 * Resolves a condition's column references to slots, falling back from the exact reference to
 * looser ones, and uses those slots to tell whether the two sides of a comparison need strings or
 * can do with symbol numbers. Strings are the default answer: each case that cannot show otherwise
 * returns true.
 */
#include "zdr/query/execution/condition_binding.hpp"

#include <memory>

#include "zdr/query/expression/ordered_set.hpp"

namespace zdr::query {

column_slot_map::const_iterator find_column_slot(const column_slot_map& slots, aggregation_code aggregation,
                                                 const identifier& column)
{
    const auto look = [&](const identifier& c) { return slots.find(aggregated_column_key{aggregation, c}); };
    // The path is dropped before the table: a reference with both tries table and path, table
    // alone, path alone, then the bare column, and the first hit wins.
    const auto with_and_without_path = [&](identifier c) {
        auto found = look(c);
        if (found == slots.end() && !c.path.empty()) {
            c.path.clear();
            found = look(c);
        }
        return found;
    };
    auto found = with_and_without_path(column);
    if (found == slots.end() && !column.table_name.empty()) {
        identifier bare = column;
        bare.table_name.clear();
        bare.table_id = {};
        found = with_and_without_path(std::move(bare));
    }
    return found;
}

namespace condition_binding_detail {

// The slot of a column reference when it is a symbol column.
const condition_column_slot* symbol_slot(const column_slot_map& slots, const conditional_expression& e)
{
    const auto* column = std::get_if<identifier>(&e.storage());
    if (column == nullptr) return nullptr;
    // Only an unaggregated slot counts. The pointer returned points into `slots`, so the map must
    // outlive it.
    const auto found = find_column_slot(slots, aggregation_none, *column);
    return found != slots.end() && found->second.type == 5 ? &found->second : nullptr;
}

bool strings_needed_for_pair(const column_slot_map& slots, const conditional_expression& left,
                             const conditional_expression& right, bool in_set)
{
    const bool left_column = std::holds_alternative<identifier>(left.storage());
    const bool right_column = std::holds_alternative<identifier>(right.storage());
    if (left_column && right_column) {
        const condition_column_slot* a = symbol_slot(slots, left);
        const condition_column_slot* b = symbol_slot(slots, right);
        // Numbers from different symbol tables do not compare, so both columns must share one.
        if (a != nullptr && b != nullptr) return a->symbol_table != b->symbol_table;
        return true;
    }
    if (left_column) {
        if (symbol_slot(slots, left) == nullptr) return true;
        // A set test needs an integer set on the right; a single integer there still asks for
        // strings.
        return in_set ? right.tag() != condition_tag::integer_set : right.tag() != condition_tag::integer;
    }
    if (right_column) {
        if (symbol_slot(slots, right) == nullptr) return true;
        // `in_set` has no say here, as the column is on the right.
        return left.tag() != condition_tag::integer;
    }
    return true;
}

} // namespace condition_binding_detail

} // namespace zdr::query
