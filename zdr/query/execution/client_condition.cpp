#include "zdr/query/execution/client_condition.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "zdr/query/evaluation/predicate/evaluate.hpp"
#include "zdr/query/execution/identifier_index.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace client_condition_detail {

// The evaluator's view of a column's rows; nothing for the array storages.
std::optional<operand_variant> operand_view(const timestamped_column& column)
{
    return std::visit(
        [](const auto& store) -> std::optional<operand_variant> {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            if constexpr (std::is_same_v<V, std::int64_t>)
                return operand_variant{std::span<const std::int64_t>(store.values.data(), store.values.size())};
            else if constexpr (std::is_same_v<V, double>)
                return operand_variant{std::span<const double>(store.values.data(), store.values.size())};
            else if constexpr (std::is_same_v<V, zdr::timespec>)
                return operand_variant{std::span<const zdr::timespec>(store.values.data(), store.values.size())};
            else if constexpr (std::is_same_v<V, buffer_handle>)
                return operand_variant{std::span<const shared_buffer>(store.values.data(), store.values.size())};
            else
                return std::nullopt;
        },
        column.values);
}

// A binding key no operand is held under.
constexpr std::uint64_t no_operand = std::numeric_limits<std::uint64_t>::max();

// Binds every column-reference leaf to the ordinal of its column; the leaf
// is named by the slot that holds it (null for the root).
void bind_leaves(const conditional_expression& node, const conditional_expression* slot, const identifier_index& bound,
                 std::vector<leaf_binding>& out)
{
    std::visit(
        [&](const auto& v) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, identifier>) {
                // A reference with a JSON path binds to its column: the
                // evaluator follows the path in each row's document.
                aggregated_column_key key;
                key.column.table_name = v.table_name;
                key.column.column_name = v.column_name;
                if (const identifier_index_record* found = bound.find(key))
                    out.push_back({found->identifier.number, slot, std::nullopt, nullptr});
            } else if constexpr (std::is_same_v<T, std::shared_ptr<sub_select>>) {
                // The values computed for its bound table; on the rows of
                // another table it has none (a key no operand holds).
                if (!v) return;
                const std::string name = sub_select_to_string(*v);
                for (const identifier_index_record& b : bound) {
                    if (b.key.column.column_name == name) {
                        out.push_back({b.identifier.number, slot, std::nullopt, nullptr});
                        return;
                    }
                }
                out.push_back({no_operand, slot, std::nullopt, nullptr});
            } else if constexpr (requires {
                                     v->left;
                                     v->right;
                                 }) {
                if (!v) return;
                bind_leaves(v->left, &v->left, bound, out);
                bind_leaves(v->right, &v->right, bound, out);
            } else if constexpr (requires { v->operand; }) {
                if (!v) return;
                bind_leaves(v->operand, &v->operand, bound, out);
            }
        },
        node.storage());
}

bool belongs_to(const aggregated_column_key& key, const std::string& table)
{
    return table.empty() || key.column.table_name == table;
}

// `$table` reads the table's name on every row (ordinal 0 is no map
// entry's), so `$table = 'a'` holds exactly for the rows of a. The names
// live in `table_names`, which the operands view.
void bind_table_name(const std::string& table, std::size_t rows, std::vector<shared_buffer>& table_names,
                     operand_map& operands, identifier_index& bound)
{
    table_names.assign(rows, make_buffer_from_bytes(table.data(), table.size()));
    operands.emplace(0, std::span<const shared_buffer>(table_names.data(), table_names.size()));
    if (auto [record, inserted] = bound.try_emplace(bare_column_key(table, "$table")); inserted)
        record->identifier = {map_column_operand, 0, std::nullopt};
}

// A condition that reads no column gives one row: it holds for all rows
// or for none.
std::expected<row_bitmap, zdr_error_t> spread_over_rows(row_bitmap bitmap, std::size_t rows)
{
    if (bitmap.row_count == rows) return bitmap;
    if (bitmap.row_count != 1) return std::unexpected(zdr_e_internal_local);
    const bool all = bitmap.test(0);
    bitmap = row_bitmap{rows};
    if (all) bitmap.set_all();
    return bitmap;
}

} // namespace client_condition_detail

std::expected<row_bitmap, zdr_error_t> evaluate_condition_on_table(const conditional_expression& condition,
                                                                   const aggregated_column_map& columns,
                                                                   const std::string& table,
                                                                   std::vector<std::string>* messages)
{
    using namespace client_condition_detail;
    const conditional_expression qualified =
        table.empty() ? clone_conditional_expression(condition) : qualified_condition_for_table(condition, table);

    operand_map operands;
    identifier_index bound;
    std::uint64_t ordinal = 0;
    std::optional<std::size_t> rows;
    for (const auto& [key, column] : columns) {
        ++ordinal;
        if (!column || !belongs_to(key, table)) continue;
        if (key.aggregation != aggregation_none) continue;
        std::optional<operand_variant> view = operand_view(*column);
        if (!view) continue;
        const std::size_t n = column->size();
        if (rows && *rows != n) return std::unexpected(zdr_e_internal_local);
        rows = n;
        operands.emplace(ordinal, std::move(*view));
        // Keys are unique in the map: the first entry of a key is the one.
        if (auto [record, inserted] = bound.try_emplace(key); inserted)
            record->identifier = {map_column_operand, ordinal, std::nullopt};
    }
    if (bound.empty()) return row_bitmap{};
    // No row to test (the nodes kept none): nothing to evaluate, and the
    // evaluator has no row count to give a constant condition.
    if (*rows == 0) return row_bitmap{};

    std::vector<shared_buffer> table_names;
    if (!table.empty()) bind_table_name(table, *rows, table_names, operands, bound);

    std::vector<leaf_binding> bindings;
    bind_leaves(qualified, nullptr, bound, bindings);
    std::string failure;
    auto result = evaluate(qualified, bindings, operands, &failure);
    if (!result) {
        if (messages != nullptr && !failure.empty()) messages->push_back(std::move(failure));
        return std::unexpected(result.error());
    }
    return spread_over_rows(std::move(*result), *rows);
}

zdr_error_t filter_by_client_condition(const conditional_expression& condition, aggregated_column_map& columns,
                                       std::span<const std::string> tables, std::vector<std::string>* messages)
{
    return filter_by_client_condition(condition, {}, columns, tables, messages);
}

zdr_error_t
filter_by_client_condition(const conditional_expression& condition,
                           const std::function<const conditional_expression*(const std::string&)>& own_condition,
                           aggregated_column_map& columns, std::span<const std::string> tables,
                           std::vector<std::string>* messages)
{
    for (const std::string& table : tables) {
        const conditional_expression* own = own_condition ? own_condition(table) : nullptr;
        auto bitmap = evaluate_condition_on_table(own != nullptr ? *own : condition, columns, table, messages);
        if (!bitmap) return bitmap.error();
        for (auto& [key, column] : columns) {
            if (!column || key.column.table_name != table) continue;
            if (column->size() != bitmap->row_count) {
                // A column of the table that was not bound (an aggregate, an
                // array): only a table with no bound column gets here with
                // an empty bitmap, which keeps nothing.
                if (bitmap->row_count != 0) return zdr_e_internal_local;
                column->clear();
                continue;
            }
            column->filter_rows(*bitmap);
        }
    }
    return zdr_e_ok;
}

} // namespace zdr::query
