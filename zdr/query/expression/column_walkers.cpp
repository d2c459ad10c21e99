/*
 * Applies two small visitors to the identifiers that `detail::walk_references` finds in a tree:
 * one writes a table into unqualified references, the other gathers them into a set. Both leave
 * references that already name a table alone. Qualifying writes through shared nodes, so the
 * variant that must preserve its argument clones first.
 */
#include "zdr/query/expression/column_walkers.hpp"

#include "zdr/query/expression/clone.hpp"

namespace zdr::query {

namespace column_walkers_detail {

struct qualifier {
    const std::string& table;
    const zdr::id id;

    void operator()(identifier& reference) const
    {
        // This test also makes a repeat visit harmless, as when two parents share a node: once a
        // non-empty table name is set, later visits change nothing.
        if (!reference.table_name.empty()) return;
        reference.table_name = table;
        reference.table_id = id;
    }
};

struct collector {
    column_reference_set& out;

    void operator()(const identifier& reference) const
    {
        if (!reference.table_name.empty()) return;
        // front() is undefined on an empty string, so emptiness is tested first; a reference with
        // an empty column name is therefore collected, not skipped.
        if (!reference.column_name.empty() && reference.column_name.front() == '$') return;
        out.insert(reference);
    }
};

} // namespace column_walkers_detail

void qualify_condition_columns(conditional_expression& condition, const std::string& table)
{
    // The id is computed once per walk, and `q` only refers to the caller's string, so it must not
    // outlive this call.
    column_walkers_detail::qualifier q{table, zdr::id_of_name(table)};
    detail::walk_references(condition, q);
}

void qualify_expression_columns(expression& value, const std::string& table)
{
    column_walkers_detail::qualifier q{table, zdr::id_of_name(table)};
    detail::walk_references(value, q);
}

conditional_expression qualified_condition_for_table(const conditional_expression& condition, const std::string& table)
{
    // The clone must come before the walk: a plain copy of `x > 1` would share the comparison
    // node, and the source would become qualified too.
    conditional_expression copy = clone_conditional_expression(condition);
    qualify_condition_columns(copy, table);
    return copy;
}

void collect_unqualified_columns(column_reference_set& out, const expression& value)
{
    column_walkers_detail::collector c{out};
    detail::walk_references(value, c);
}

void collect_unqualified_columns(column_reference_set& out, const conditional_expression& condition)
{
    column_walkers_detail::collector c{out};
    detail::walk_references(condition, c);
}

} // namespace zdr::query
