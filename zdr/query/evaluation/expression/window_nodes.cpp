#include "zdr/query/evaluation/expression/window_nodes.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/query_results/windows/partition_rows.hpp"
#include "zdr/query_results/windows/shift_rows.hpp"
#include "zdr/query_results/windows/window_kernels.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

using column_ptr = std::shared_ptr<timestamped_column>;

// The rows a window function runs over: the operand's values, a constant's
// on each row of its table (one row would make every frame that row).
table_column_list window_rows(const expression_context& context, const expression& operand)
{
    table_column_list rows = constant_over_rows(context, operand);
    if (rows.empty()) rows = evaluate_expression(context, operand);
    return rows;
}

const row_times& times_of(const timestamped_column& column)
{
    return std::visit([](const auto& store) -> const row_times& { return store.timestamps; }, column.values);
}

// The PARTITION BY columns of one entry's table, in the written order.
// "$table" is the same on every row of the entry: it splits nothing.
// "$timestamp" is the rows' own times.
std::vector<column_ptr> partition_columns(const expression_context& context, const table_identity& table,
                                          const partition_clause& names, const timestamped_column& operand)
{
    const std::size_t rows = operand.size();
    std::vector<column_ptr> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (name == "$table") continue;
        if (name == "$timestamp") {
            auto times = std::make_shared<timestamped_column>(result_type::timestamp);
            auto& store = std::get<timestamp_values>(times->values);
            store.timestamps = times_of(operand);
            store.values.assign(store.timestamps.begin(), store.timestamps.end());
            out.push_back(std::move(times));
            continue;
        }
        const table_column_list found = evaluate_column_reference(context, static_cast<std::uint8_t>(aggregation_none),
                                                                  identifier(table.name, name));
        column_ptr column = found.empty() ? nullptr : found.front().column;
        if (!column || column->type == result_type::none || column->size() != rows)
            throw_api_exception(zdr_e_column_not_found,
                                fmt::format("Got unknown column '{}' in the PARTITION BY clause.", name));
        if (storage_of(column->type) != storage_kind::int64 && storage_of(column->type) != storage_kind::double_value &&
            storage_of(column->type) != storage_kind::handle && storage_of(column->type) != storage_kind::timestamp)
            throw_api_exception(zdr_e_incompatible_type,
                                fmt::format("Cannot PARTITION BY the array column '{}'.", name));
        out.push_back(std::move(column));
    }
    return out;
}

// The partitions of one entry's rows; none without PARTITION BY.
std::optional<windows::row_partitions> partitions_of(const expression_context& context, const table_column& entry,
                                                     const partition_clause& names)
{
    if (names.empty() || !entry.column) return std::nullopt;
    const timestamped_column& column = *entry.column;
    const std::vector<column_ptr> keys = partition_columns(context, entry.table, names, column);
    std::vector<const timestamped_column*> raw;
    raw.reserve(keys.size());
    for (const column_ptr& k : keys) raw.push_back(k.get());
    const row_times& times = times_of(column);
    return windows::partition_rows(raw, std::span<const zdr::timespec>(times.begin(), times.size()));
}

// ROW_NUMBER of one entry's rows partitioned by key columns: the
// row-to-partition index is all it needs, so no permutation of the rows is
// made. Null where the partitions are not of key columns over rows (no
// PARTITION BY, only "$table", no rows): number_rows over partitions_of then.
std::shared_ptr<timestamped_column> numbered_by_keys(const expression_context& context, const table_column& entry,
                                                     const partition_clause& names)
{
    if (names.empty() || !entry.column || entry.column->empty()) return nullptr;
    const timestamped_column& column = *entry.column;
    const std::vector<column_ptr> keys = partition_columns(context, entry.table, names, column);
    if (keys.empty()) return nullptr;
    std::vector<const timestamped_column*> raw;
    raw.reserve(keys.size());
    for (const column_ptr& k : keys) raw.push_back(k.get());
    const row_times& times = times_of(column);
    const windows::partition_numbers partitions =
        windows::number_partitions(raw, std::span<const zdr::timespec>(times.begin(), times.size()));
    return windows::number_rows_in_groups(column, partitions.rows(), partitions.count());
}

// The view of the partitions, or null for one partition of every row; the
// view lives in `view`.
const windows::window_partitions* pointer(const std::optional<windows::row_partitions>& p,
                                          windows::window_partitions& view)
{
    if (!p) return nullptr;
    view = p->view();
    return &view;
}

template <typename Op>
table_column_list shift_node(const expression_context& context, const expression& value,
                             const binary_operation<expression, Op>& node, windows::shift_direction direction)
{
    table_column_list values = window_rows(context, node.left);
    // No default, or NULL: the null of each value's own type.
    const bool null_default = node.right.tag() == value_tag::null;
    table_column_list defaults;
    if (!null_default) {
        defaults = evaluate_expression(context, node.right);
        if (defaults.size() != 1 && defaults.size() != values.size()) {
            log::detail::log_message(log::level::error, "Got invalid expression at '{}'", expression_to_string(value));
            throw_api_exception(zdr_e_invalid_query);
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        table_column& entry = values[i];
        const timestamped_column none(result_type::none);
        const timestamped_column& column = entry.column ? *entry.column : none;
        const timestamped_column empty_default(column.type);
        const timestamped_column* fallback = &empty_default;
        if (!null_default) {
            const table_column& d = defaults.size() == 1 ? defaults[0] : defaults[i];
            if (d.column) fallback = d.column.get();
        }
        // Each entry's rows are a block of the call's work.
        network::check_call_deadline();
        const auto partitions = partitions_of(context, entry, node.op.over.partition_by);
        windows::window_partitions view;
        entry.column = windows::shift_rows(column, *fallback, node.op.offset, direction, pointer(partitions, view));
    }
    return values;
}

} // namespace

table_column_list window_node(const expression_context& context, const unary_operation<expression, window_op>& node)
{
    const zdr::aggregation_type kind = node.op.aggregation;
    table_column_list values = window_rows(context, node.operand);
    for (table_column& entry : values) {
        const timestamped_column none(result_type::none);
        const timestamped_column& column = entry.column ? *entry.column : none;
        network::check_call_deadline();
        if (kind == zdr::aggregation_type::row_number) {
            if (auto numbered = numbered_by_keys(context, entry, node.op.over.partition_by)) {
                entry.column = std::move(numbered);
                continue;
            }
        }
        const auto partitions = partitions_of(context, entry, node.op.over.partition_by);
        windows::window_partitions view;
        if (kind == zdr::aggregation_type::row_number) {
            entry.column = windows::number_rows(column, pointer(partitions, view));
            continue;
        }
        // A kind the column's values do not take is refused as the
        // aggregation of that column is, before any frame is folded.
        check_aggregated_values(static_cast<std::uint8_t>(kind), column.type, node.operand);
        // The kernel of the kind over the rows of RANGE(begin, end) of each row.
        const std::int32_t type = aggregation_result_column_type(static_cast<std::uint8_t>(kind), column.type);
        if (type == code_of(result_type::none) && column.type != code_of(result_type::none))
            throw_api_exception(zdr_e_incompatible_type,
                                fmt::format("Window function '{}' does not take this column.", aggregation_text(kind)));
        auto out = std::make_shared<timestamped_column>(type, static_cast<std::uint8_t>(kind));
        windows::run_window(windows::range_frame{node.op.over.range.begin, node.op.over.range.end},
                            pointer(partitions, view), column, *out);
        entry.column = std::move(out);
    }
    return values;
}

table_column_list lead_node(const expression_context& context, const expression& value,
                            const binary_operation<expression, lead_op>& node)
{
    return shift_node(context, value, node, windows::shift_direction::lead);
}

table_column_list lag_node(const expression_context& context, const expression& value,
                           const binary_operation<expression, lag_op>& node)
{
    return shift_node(context, value, node, windows::shift_direction::lag);
}

} // namespace zdr::query
