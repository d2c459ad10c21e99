/*
 * Turns each sub-select of a select list into an extra column of every result group that has rows.
 * For each group it builds one time range per row, from literals or from the group's own timestamp
 * columns, and sends all ranges to the cluster in one request. The partial results that come back
 * become a column appended to the group. Errors are returned as codes, some with a text added to
 * the caller's messages.
 */
#include "zdr/query/common/sub_select_columns.hpp"

#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/aggregate_reads.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/sub_select.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace sub_select_columns_detail {

[[nodiscard]] bool after(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    // Nanoseconds decide only when the seconds are equal: 5 s 10 ns is after 5 s 3 ns, but not
    // after 6 s 0 ns.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

zdr_error_t bad_bound(std::vector<std::string>& messages, const identifier& bound)
{
    messages.push_back(
        fmt::format("Range bound '{}' of a subquery is not a timestamp column of the result.", bound.column_name));
    return zdr_e_invalid_query;
}

// The values of the group's first plain column named like `bound`.
zdr_error_t bound_values(const std::vector<output_column>& group, const identifier& bound, std::size_t rows,
                         std::vector<std::string>& messages, const column_vector<zdr::timespec>*& out)
{
    for (const output_column& c : group) {
        // Only plain column references match, so aggregates and sub-select columns appended
        // earlier are passed over.
        const auto* column = std::get_if<identifier>(&c.function.expression.storage());
        if (column == nullptr || column->column_name != bound.column_name) continue;
        const auto* times = c.column ? std::get_if<timestamp_storage>(&c.column->values) : nullptr;
        // The caller indexes these values by row, so a column shorter than the row count is
        // refused like one of the wrong type.
        if (times == nullptr || times->values.size() < rows) return bad_bound(messages, bound);
        out = &times->values;
        return zdr_e_ok;
    }
    return bad_bound(messages, bound);
}

// One range per row of the group's first column.
zdr_error_t group_ranges(const sub_select& s, const std::vector<output_column>& group,
                         std::vector<std::string>& messages, std::vector<aggregation_item>& items)
{
    // Cleared before the early returns: an empty list with a success code tells append_one that
    // there is nothing to fetch.
    items.clear();
    if (group.empty() || !group.front().column) return zdr_e_ok;
    const std::size_t rows = group.front().column->size();
    if (rows == 0) return zdr_e_ok;

    const column_vector<zdr::timespec>* begins = nullptr;
    const column_vector<zdr::timespec>* ends = nullptr;
    // A bound that is not a column name leaves its pointer null, and sub_select_row_ranges then
    // takes the value from the sub-select itself.
    if (const auto* bound = std::get_if<identifier>(&s.range_begin))
        if (const zdr_error_t e = bound_values(group, *bound, rows, messages, begins); is_failure(e)) return e;
    if (const auto* bound = std::get_if<identifier>(&s.range_end))
        if (const zdr_error_t e = bound_values(group, *bound, rows, messages, ends); is_failure(e)) return e;

    sub_select_row_ranges(s, rows, begins, ends, items);
    return zdr_e_ok;
}

zdr_error_t append_one(cluster_operations& cluster, const sub_select_source& source, const sub_select& s,
                       std::vector<output_column>& group, std::vector<std::string>& messages)
{
    std::vector<aggregation_item> items;
    if (const zdr_error_t e = group_ranges(s, group, messages, items); is_failure(e)) return e;
    if (items.empty()) return zdr_e_ok;
    std::shared_ptr<timestamped_column> column;
    if (const zdr_error_t e =
            fetch_sub_select_column(cluster, s, source.table, source.column_type, std::move(items), column, messages);
        is_failure(e))
        return e;
    // Appended at the end, so the group's first column, which gives the row count, stays the same
    // for the next sub-select.
    group.push_back({*source.output, std::move(column)});
    return zdr_e_ok;
}

} // namespace sub_select_columns_detail

// Fills `items` with one range per row, in row order. When `begins` is null, range_begin must hold
// a timestamp; when `ends` is null, range_end must hold a timestamp or a duration, otherwise
// std::get throws. Non-null vectors need at least `rows` values.
void sub_select_row_ranges(const sub_select& s, std::size_t rows, const column_vector<zdr::timespec>* begins,
                           const column_vector<zdr::timespec>* ends, std::vector<aggregation_item>& items)
{
    items.clear();
    items.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        aggregation_item item;
        item.kind = s.column.aggregation;
        item.begin = begins ? (*begins)[i] : std::get<zdr::timespec>(s.range_begin);
        if (ends != nullptr)
            item.end = (*ends)[i];
        else if (const auto* literal = std::get_if<zdr::timespec>(&s.range_end))
            item.end = *literal;
        else
            time::add_interval(item.end, item.begin, std::get<zdr::time::duration>(s.range_end));
        // Bounds in reverse order are exchanged, as when a row gives begin 100 s and end 40 s: the
        // item then covers 40 s to 100 s. Equal bounds stay as they are.
        if (sub_select_columns_detail::after(item.begin, item.end)) std::swap(item.begin, item.end);
        items.push_back(item);
    }
}

zdr_error_t fetch_sub_select_column(cluster_operations& cluster, const sub_select& s, const std::string& table,
                                    std::int8_t column_type, std::vector<aggregation_item> items,
                                    std::shared_ptr<timestamped_column>& out, std::vector<std::string>& messages)
{
    const std::int32_t type = sub_select_result_type(s.column.aggregation, column_type);
    // Decided before anything is sent, so an aggregation without a result type for this column
    // costs no request.
    if (type < 0) return zdr_e_not_implemented;
    column_aggregates request;
    request.items = std::move(items);
    request.table = make_entry_id(table);
    request.column = s.column.column.column_name;
    // The table's own column type goes into the request, not the result type computed above.
    request.expected_type = column_type;
    if (const zdr_error_t e = cluster.fetch_column_aggregates(request); is_failure(e)) {
        // A refusal text is passed on in addition to the error code; without one, the code alone
        // reports the failure.
        if (!request.refusal.empty()) messages.push_back(std::move(request.refusal));
        return e;
    }
    // One answer per range, or the reply cannot be placed.
    if (request.results.size() != request.items.size()) return zdr_e_internal_local;

    auto column = std::make_shared<timestamped_column>(type, static_cast<std::uint8_t>(s.column.aggregation));
    for (aggregation::partial_result& state : request.results)
        column->push_value_default_timestamp(state, request.results.size(), 0);
    column->sort_by_timestamp();
    // `out` is set only on success; every earlier return leaves the caller's pointer untouched.
    out = std::move(column);
    return zdr_e_ok;
}

// Works in two steps: the table column's type becomes a value type, then the aggregation rules
// turn that into the type of the result. A symbol column therefore enters the rules as int64, and
// an unknown type code as `none`. fetch_sub_select_column reads a negative answer as not
// implemented.
std::int32_t sub_select_result_type(zdr::aggregation_type aggregation, std::int8_t table_column_type)
{
    // The value type of the table column: a symbol column aggregates its codes.
    const std::int32_t values =
        code_of(result_type_of_column(table_column_type, symbols_read_as::code).value_or(result_type::none));
    return aggregation_result_column_type(static_cast<std::uint8_t>(aggregation), values);
}

zdr_error_t append_sub_select_columns(cluster_operations& cluster, std::span<const sub_select_source> sources,
                                      result_map& groups, std::vector<std::string>& messages)
{
    using namespace sub_select_columns_detail;
    for (const sub_select_source& source : sources) {
        if (source.output == nullptr) continue;
        const auto* held = std::get_if<std::shared_ptr<sub_select>>(&source.output->expression.storage());
        // Outputs that are not sub-selects are skipped, so the caller may pass sources for its
        // whole select list.
        if (held == nullptr || !*held) continue;
        // Each pair of sub-select and group with rows is a fetch of its own: 2 sub-selects over 3
        // such groups make 6. The first failure ends the work, and columns appended until then
        // remain in `groups`.
        for (auto& [key, group] : groups)
            if (const zdr_error_t e = append_one(cluster, source, **held, group, messages); is_failure(e)) return e;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
