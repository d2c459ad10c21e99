// RESTRICT TO over the rows the client read: of the rows of one table that
// share their time and the values of the listed columns, the one row whose
// restriction column is the first or last non-null one, the smallest or
// largest, or the nearest to or farthest from zero; ties keep the earliest
// row (the latest for last). Rows whose restriction value is null are never
// kept. It runs after the WHERE, as the nodes run it after their filter.
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query_results/column/row_bitmap.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query {

namespace client_restriction_detail {

using kernel::restriction_type;

// A row's restriction value as the rule orders it; nothing for a null.
// Integers order exactly; the nearest to zero compares magnitudes.
struct ordered_value {
    bool present = false;
    __int128 integer = 0;
    double number = 0;
    bool is_integer = false;

    [[nodiscard]] bool below(const ordered_value& other) const noexcept
    {
        return is_integer ? integer < other.integer : number < other.number;
    }
};

ordered_value value_at(const timestamped_column& column, std::size_t row, bool magnitude)
{
    return std::visit(
        [&](const auto& store) -> ordered_value {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            ordered_value out;
            if (row >= store.values.size()) return out;
            if constexpr (std::is_same_v<V, std::int64_t>) {
                if (store.values[row] == std::numeric_limits<std::int64_t>::min()) return out;
                const __int128 v = store.values[row];
                out = {true, magnitude && v < 0 ? -v : v, 0, true};
            } else if constexpr (std::is_same_v<V, double>) {
                if (std::isnan(store.values[row])) return out;
                out = {true, 0, magnitude ? std::fabs(store.values[row]) : store.values[row], false};
            } else if constexpr (std::is_same_v<V, zdr::timespec>) {
                if (zdr::is_null(store.values[row])) return out;
                const __int128 ns =
                    static_cast<__int128>(store.values[row].tv_sec) * 1'000'000'000 + store.values[row].tv_nsec;
                out = {true, magnitude && ns < 0 ? -ns : ns, 0, true};
            } else if constexpr (std::is_same_v<V, buffer_handle>) {
                // Texts and blobs: present unless empty or missing; they
                // have no order.
                out.present = store.values[row] && store.values[row]->size() != 0;
            } else {
                out.present = static_cast<bool>(store.values[row]);
            }
            return out;
        },
        column.values);
}

bool orders_values(restriction_type type) noexcept
{
    return type == restriction_type::min || type == restriction_type::max || type == restriction_type::abs_min ||
           type == restriction_type::abs_max;
}

std::shared_ptr<timestamped_column> find_table_column(const select_run& run, const std::string& table,
                                                      const std::string& name)
{
    const auto found = run.columns.find(bare_column_key(table, name));
    return found == run.columns.end() ? nullptr : found->second;
}

// A failure, with its message, when the restriction orders the values of
// a column that is neither numeric nor a timestamp.
zdr_error_t check_ordered_column(select_run& run, const std::string& table, const timestamped_column& chosen)
{
    const statement_restriction& r = run.plan.restriction;
    const bool numeric = chosen.type == code_of(result_type::int64) ||
                         chosen.type == code_of(result_type::double_value) ||
                         chosen.type == code_of(result_type::timestamp);
    if (!orders_values(r.type) || numeric) return zdr_e_ok;
    run.message_sink().push_back(
        fmt::format("RESTRICT TO {} needs a numeric or timestamp column: '{}' of table '{}' is not one.",
                    r.type == restriction_type::min       ? "min"
                    : r.type == restriction_type::max     ? "max"
                    : r.type == restriction_type::abs_min ? "abs_min"
                                                          : "abs_max",
                    r.column.column_name, table));
    return zdr_e_incompatible_type;
}

// The columns of the clause that the rows of one time are told apart by
// (not the "$" ones); a failure, with its message, when one was not read.
zdr_error_t restricted_columns(select_run& run, const std::string& table,
                               std::vector<std::shared_ptr<timestamped_column>>& by)
{
    for (const identifier& c : run.plan.restriction.restricted_columns) {
        if (!c.column_name.empty() && c.column_name.front() == '$') continue;
        auto column = find_table_column(run, table, c.column_name);
        if (!column) {
            run.message_sink().push_back(
                fmt::format("RESTRICT TO column '{}' was not read from table '{}'.", c.column_name, table));
            return zdr_e_internal_local;
        }
        by.push_back(std::move(column));
    }
    return zdr_e_ok;
}

// Of the rows of each group, the one the restriction's rule chooses by the
// values of `chosen` (rows without a value are never chosen).
row_bitmap chosen_rows(const statement_restriction& r, const grouping::row_groups& groups,
                       const timestamped_column& chosen, std::size_t rows)
{
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> kept(groups.size(), none);
    std::vector<ordered_value> held(groups.size());
    const bool magnitude = r.type == restriction_type::abs_min || r.type == restriction_type::abs_max;
    const auto group_of = groups.rows();
    for (std::size_t i = 0; i < rows && i < group_of.size(); ++i) {
        const ordered_value v = value_at(chosen, i, magnitude);
        if (!v.present) continue;
        const std::size_t g = group_of[i];
        bool better = kept[g] == none;
        if (!better) switch (r.type) {
            case restriction_type::first: break;
            case restriction_type::last: better = true; break;
            case restriction_type::min:
            case restriction_type::abs_min: better = v.below(held[g]); break;
            default: better = held[g].below(v); break;
            }
        if (better) {
            kept[g] = i;
            held[g] = v;
        }
    }
    row_bitmap keep{rows};
    for (const std::size_t row : kept)
        if (row != none) keep.set(row);
    return keep;
}

// Every column of `table` keeps the rows of `keep`; one column may stand
// under several keys: it is filtered once.
zdr_error_t keep_table_rows(select_run& run, const std::string& table, const row_bitmap& keep, std::size_t rows)
{
    std::set<const timestamped_column*> filtered;
    for (auto& [key, column] : run.columns) {
        if (!column || key.column.table_name != table || !filtered.insert(column.get()).second) continue;
        if (column->size() != rows) {
            run.message_sink().push_back(
                fmt::format("RESTRICT TO cannot filter column '{}' of table '{}': it is not one row per row read.",
                            key.column.column_name, table));
            return zdr_e_internal_local;
        }
        column->filter_rows(keep);
    }
    return zdr_e_ok;
}

zdr_error_t restrict_table(select_run& run, const std::string& table)
{
    const statement_restriction& r = run.plan.restriction;
    const auto times = find_table_column(run, table, "$timestamp");
    const auto chosen = find_table_column(run, table, r.column.column_name);
    if (!times || !chosen) {
        run.message_sink().push_back(
            fmt::format("RESTRICT TO column '{}' was not read from table '{}'.", r.column.column_name, table));
        return zdr_e_internal_local;
    }
    const std::size_t rows = times->size();
    if (const zdr_error_t code = check_ordered_column(run, table, *chosen); is_failure(code)) return code;
    std::vector<std::shared_ptr<timestamped_column>> by;
    if (const zdr_error_t code = restricted_columns(run, table, by); is_failure(code)) return code;
    std::vector<const timestamped_column*> keys;
    for (const auto& column : by) keys.push_back(column.get());
    const auto& row_time = std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, times->values);
    // Rows of one time: a one-nanosecond grid groups by the exact time.
    const grouping::time_grouping exact{time::duration{0, 0, 0, zdr::timespec{0, 1}}, 0};
    const grouping::row_groups groups =
        grouping::group_rows(exact, std::span<const zdr::timespec>{row_time.data(), row_time.size()}, keys);
    return keep_table_rows(run, table, chosen_rows(r, groups, *chosen, rows), rows);
}

} // namespace client_restriction_detail

zdr_error_t restrict_rows_on_client(select_run& run)
{
    for (const std::string& table : run.tables) {
        const zdr_error_t code = client_restriction_detail::restrict_table(run, table);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
