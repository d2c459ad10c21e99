/*
 * Sorts the column names that two or more joined tables have into the three name lists of the join
 * plan. The lists are emptied at the start of each call and stay empty for an inner join.
 * References from the select list, PIVOT, WHERE, HAVING and GROUP BY pass through one filter, so a
 * name is judged alike in whichever clause it stands. Each list keeps the order of first sight and
 * holds no name twice.
 */
#include "zdr/query/dispatch/prepare_select_joined_names.hpp"

#include <algorithm>
#include <variant>

#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/expression/column_walkers.hpp"

namespace zdr::query {

namespace prepare_select_joined_names_detail {

class shared_names {
public:
    shared_names(asof_join_plan& out, const analysis_context& analysis) : out_{out}, analysis_{analysis} {}

    // Takes the reference by value, so that binding it works on a copy and not on the statement's
    // expression tree.
    void add(identifier reference, bool group_key = false)
    {
        bind_joined_reference(reference, analysis_);
        const std::string& name = reference.column_name;
        // The empty test comes first because front() on an empty string is undefined.
        if (name.empty() || name.front() == '$' || joined_tables_with_column(analysis_, name) < 2) return;
        if (reference.table_name.empty()) {
            add_once(out_.merged_names, name);
            return;
        }
        const statement_table* table = joined_table_named(analysis_, reference.table_name);
        if (table == nullptr || table->find_column(name) == nullptr) return; // refused by analysis
        // The table's name replaces the qualifier as written, so a column named once by alias and
        // once by table gives one entry.
        const identifier own(table->table.name, name);
        add_once(out_.own_columns, own);
        // A group key is filed in both lists: the own keys are a subset of the own columns.
        if (group_key) add_once(out_.own_group_keys, own);
    }

    template <typename Tree>
    void add_tree(const Tree& tree)
    {
        for_each_column_reference(tree, [this](const identifier& reference) { add(reference); });
    }

private:
    template <typename T>
    static void add_once(std::vector<T>& list, const T& value)
    {
        if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    }

    asof_join_plan& out_;
    const analysis_context& analysis_;
};

} // namespace prepare_select_joined_names_detail

void plan_joined_names(asof_join_plan& out, const ast::parsed_select& statement, const analysis_context& analysis)
{
    out.merged_names.clear();
    out.own_columns.clear();
    out.own_group_keys.clear();
    if (out.kind == join_type::inner) return;
    prepare_select_joined_names_detail::shared_names names{out, analysis};
    for (const client_function& entry : analysis.select_list) names.add_tree(entry.expression);
    // A PIVOT column the select list lacks is named by the PIVOT alone.
    if (analysis.pivot_plan) names.add_tree(analysis.pivot_plan->column);
    if (out.where_truth == condition_truth::evaluate) names.add_tree(out.where);
    if (analysis.having_truth != condition_truth::always_true) names.add_tree(analysis.having);
    // GROUP BY items that are not plain column names hold no identifier and are passed over.
    for (const ast::group_by_item& item : statement.group_by)
        if (const auto* key = std::get_if<identifier>(&item)) names.add(*key, true);
}

} // namespace zdr::query
