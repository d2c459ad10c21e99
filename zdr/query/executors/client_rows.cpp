/*
 * Turns a condition into conditions that name the matching rows by their contents.
 * conditions_for_matching_rows reads the table's columns over the given ranges, evaluates the
 * condition on the client, and describes each kept row by its time and the value of every column,
 * joined by AND. The rows are joined by OR in batches of at most rows_per_condition. Both joins
 * are built as balanced trees to keep the nesting shallow.
 */
#include "zdr/query/executors/client_rows.hpp"

#include <string>
#include <utility>
#include <variant>

#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/executors/node_condition.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// The terms joined by `join` as a balanced tree, so that the nesting grows
// with the logarithm of their count (the nodes bound a condition's depth).
template <class Join>
conditional_expression balanced(std::vector<conditional_expression>& terms, std::size_t begin, std::size_t end,
                                Join join)
{
    // Needs at least one term: an empty range would split into empty ranges without end. The terms
    // are moved out, so the caller must not read them afterwards.
    if (end - begin == 1) return std::move(terms[begin]);
    // Five terms split into 2 and 3 and nest three joins deep, where a plain chain would take
    // four. For 1000 terms it is 10 against 999.
    const std::size_t middle = begin + (end - begin) / 2;
    conditional_expression left = balanced(terms, begin, middle, join);
    conditional_expression right = balanced(terms, middle, end, join);
    return conditional_expression(join(std::move(left), std::move(right)));
}

// The terms of a row are never empty, since its time is always the first of them.
conditional_expression all_of(std::vector<conditional_expression>& terms)
{
    return balanced(terms, 0, terms.size(), [](conditional_expression a, conditional_expression b) {
        return make_conditional_and_node(std::move(a), std::move(b));
    });
}

// Called only with at least one row. The rows are left moved-from, so a batch is cleared before it
// is filled again.
conditional_expression any_of(std::vector<conditional_expression>& terms)
{
    return balanced(terms, 0, terms.size(), [](conditional_expression a, conditional_expression b) {
        return make_conditional_or_node(std::move(a), std::move(b));
    });
}

// `column` = the row's value, or `column` IS NULL; false for a storage
// that has no literal (an array).
bool value_term(const identifier& column, const timestamped_column& values, std::size_t row,
                conditional_expression& out)
{
    conditional_expression reference{column};
    std::optional<conditional_expression> literal;
    bool null = false;
    std::visit(
        [&](const auto& store) {
            using store_type = std::decay_t<decltype(store)>;
            if constexpr (std::is_same_v<store_type, int64_values> || std::is_same_v<store_type, double_values> ||
                          std::is_same_v<store_type, timestamp_values>) {
                const auto& v = store.values[row];
                // A null is only flagged here, as it becomes an IS NULL test below and not a
                // literal.
                if (is_null_value(v))
                    null = true;
                else
                    literal.emplace(v);
            } else if constexpr (std::is_same_v<store_type, buffer_values>) {
                const buffer_handle& v = store.values[row];
                // The explicit length keeps zero bytes inside the value, which a C string would
                // cut off.
                if (is_null_value(v))
                    null = true;
                else
                    literal.emplace(std::string(reinterpret_cast<const char*>(v->data()), v->size()));
            }
        },
        values.values);
    if (null) {
        out = conditional_expression(make_conditional_is_null_node(reference));
        return true;
    }
    // A storage type handled by neither branch above leaves the literal empty; `out` is then
    // untouched.
    if (!literal) return false;
    out = conditional_expression(make_conditional_equal_node(std::move(reference), std::move(*literal)));
    return true;
}

// Searches the whole condition tree. Nodes with two sides or one operand are descended into; other
// kinds end the search on their branch.
bool has_sub_select(const conditional_expression& c)
{
    if (c.tag() == condition_tag::sub_select) return true;
    bool found = false;
    std::visit(
        [&](const auto& held) {
            if constexpr (requires { held->right; }) {
                // Tests `held` first because a node's pointer may be empty.
                found = held && (has_sub_select(held->left) || has_sub_select(held->right));
            } else if constexpr (requires { held->operand; }) {
                found = held && has_sub_select(held->operand);
            }
        },
        c.storage());
    return found;
}

} // namespace

// On a failure partway, `out` may already hold finished batches, so it may be used only after
// zdr_e_ok.
zdr_error_t conditions_for_matching_rows(query_context& context, const statement_table& entry,
                                         const std::vector<zdr::time::time_range>& ranges,
                                         const conditional_expression& condition, std::size_t rows_per_condition,
                                         std::vector<conditional_expression>& out)
{
    out.clear();
    // A batch is closed when its size equals rows_per_condition, which would never happen with 0:
    // all rows would end up in one condition.
    if (!entry.columns || rows_per_condition == 0) return zdr_e_internal_local;
    // Its values are computed by the SELECT's own stage, which the
    // statement does not run.
    if (has_sub_select(condition))
        return refuse_not_supported_yet(context.statement.messages, "A sub-select in the condition");
    const condition_table view{&entry.table, &entry.columns->columns, entry.alias.name};
    const std::string name{view.name()};

    table_read read;
    read.table = entry.table;
    // The time is column 0, and the loop that builds the terms starts at 1 for that reason. The
    // results are matched to the columns by position.
    read.columns.emplace_back(kernel::timestamp_column_name);
    for (const auto& [column, info] : entry.columns->columns) read.columns.push_back(column);
    read.ranges = ranges;
    if (const zdr_error_t code = context.host.cluster.read_table(read); is_failure(code)) return code;
    if (read.results.size() != read.columns.size()) return zdr_e_internal_local;

    aggregated_column_map columns;
    for (std::size_t i = 0; i < read.columns.size(); ++i) {
        // Every column must be as long as the timestamps, because one row number indexes all of
        // them below.
        if (!read.results[i] || read.results[i]->size() != read.timestamps.size()) return zdr_e_internal_local;
        columns.insert_or_assign(bare_column_key(name, read.columns[i]), read.results[i]);
    }
    // The columns are filed under the table's name, so the names in the condition are qualified
    // the same way before it is evaluated.
    const conditional_expression qualified = qualify_for_table(condition, view);
    auto kept = evaluate_condition_on_table(qualified, columns, name, &context.statement.messages);
    if (!kept) return kept.error();

    const identifier time_column{"$timestamp"};
    std::vector<conditional_expression> rows;
    // Visits the set bits in ascending order. With rows 1 and 4 kept, r is 1, then 4, then
    // negative, which ends the loop.
    for (std::int64_t r = row_bitmap_find_next(*kept, 0); r >= 0;
         r = row_bitmap_find_next(*kept, static_cast<std::uint64_t>(r) + 1)) {
        const auto row = static_cast<std::size_t>(r);
        std::vector<conditional_expression> terms;
        terms.reserve(read.columns.size());
        // Rows that agree in time and in every value yield the same terms, so the conditions
        // cannot tell them apart.
        terms.emplace_back(make_conditional_equal_node(conditional_expression{time_column},
                                                       conditional_expression{read.timestamps[row]}));
        for (std::size_t i = 1; i < read.columns.size(); ++i) {
            conditional_expression term;
            // Table columns hold no arrays; a read that returned one is not
            // trusted to name rows.
            if (!value_term(identifier{name, read.columns[i]}, *read.results[i], row, term))
                return zdr_e_internal_local;
            terms.push_back(std::move(term));
        }
        rows.push_back(all_of(terms));
        // Five kept rows with rows_per_condition 2 give conditions for 2, 2 and 1 rows; the last
        // is added after the loop.
        if (rows.size() == rows_per_condition) {
            out.push_back(any_of(rows));
            rows.clear();
        }
    }
    // Without a kept row `out` stays empty and the call still succeeds.
    if (!rows.empty()) out.push_back(any_of(rows));
    return zdr_e_ok;
}

} // namespace zdr::query
