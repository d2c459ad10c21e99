/*
 * Rewrites qualified column names to the one spelling the joined rows use. bind_joined_reference
 * holds the rule for a single name; the tree versions first try it on copies of the references,
 * and only if some name would change do they clone the tree, rewrite the clone and put it in place
 * of the original.
 */
#include "zdr/query/analysis/joined_names.hpp"

#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"

namespace zdr::query {

namespace joined_names_detail {

bool in_join(const statement_table& table) noexcept { return (table.parts & (table_part_from | table_part_join)) != 0; }

// `inner` is the value that stands for a statement without a join here, so under it names stay as
// written.
bool joined(const analysis_context& context) noexcept { return context.join_kind != join_type::inner; }

// Whether binding would change `reference`, without changing it.
bool rebinds(const identifier& reference, const analysis_context& context)
{
    // Running the real rule on a copy keeps this test and the rewrite from drifting apart.
    identifier copy = reference;
    return bind_joined_reference(copy, context);
}

template <typename Tree>
bool any_rebinds(const Tree& tree, const analysis_context& context)
{
    bool found = false;
    for_each_column_reference(tree, [&](const identifier& reference) { found = found || rebinds(reference, context); });
    return found;
}

// Changes references in place, so it must be given a fresh clone and not a tree whose nodes others
// hold.
template <typename Tree>
void rebind_tree(Tree& tree, const analysis_context& context)
{
    auto bind = [&context](identifier& reference) { bind_joined_reference(reference, context); };
    detail::walk_references(tree, bind);
}

} // namespace joined_names_detail

// Aliases win over names: with table p aliased q joined to table q aliased r, the qualifier q
// means p. The result points into context.tables.
const statement_table* joined_table_named(const analysis_context& context, const std::string& qualifier)
{
    if (qualifier.empty()) return nullptr;
    for (const auto& [name, table] : context.tables)
        if (joined_names_detail::in_join(table) && table.alias.name == qualifier) return &table;
    const auto found = context.tables.find(qualifier);
    if (found == context.tables.end() || !joined_names_detail::in_join(found->second)) return nullptr;
    return &found->second;
}

std::size_t joined_tables_with_column(const analysis_context& context, const std::string& name)
{
    std::size_t count = 0;
    for (const auto& [table_name, table] : context.tables)
        if (joined_names_detail::in_join(table) && table.find_column(name) != nullptr) ++count;
    return count;
}

// With k only in jr, `jr.k` becomes `k`; with k in several joined tables and r the alias of jr,
// `r.k` becomes `jr.k`. A second run on either result changes nothing and returns false.
bool bind_joined_reference(identifier& reference, const analysis_context& context)
{
    if (!joined_names_detail::joined(context) || reference.table_name.empty()) return false;
    const statement_table* table = joined_table_named(context, reference.table_name);
    if (table == nullptr) return false;
    const std::string& name = reference.column_name;
    // This table has the column itself, so a count of 1 means no other joined table does.
    if (!name.empty() && name.front() != '$' && table->find_column(name) != nullptr &&
        joined_tables_with_column(context, name) == 1) {
        reference.table_name.clear();
        reference.table_id = {};
        return true;
    }
    if (reference.table_name == table->table.name) return false;
    reference.table_name = table->table.name;
    reference.table_id = table->table.id;
    return true;
}

void bind_joined_references(expression& value, const analysis_context& context)
{
    if (!joined_names_detail::any_rebinds(value, context)) return;
    expression copy = clone_expression(value);
    joined_names_detail::rebind_tree(copy, context);
    value = std::move(copy);
}

void bind_joined_references(conditional_expression& condition, const analysis_context& context)
{
    if (!joined_names_detail::any_rebinds(condition, context)) return;
    conditional_expression copy = clone_conditional_expression(condition);
    joined_names_detail::rebind_tree(copy, context);
    condition = std::move(copy);
}

} // namespace zdr::query
