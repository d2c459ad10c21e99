/*
 * Computes time-weighted averages per group on the client. add_weighted_averages gathers the
 * distinct averages of the outputs, groups the same rows a second time by the key columns, and
 * files one finished column per average. weighted_averages then walks the groups series by series
 * in bucket order, which lets the last known value of one bucket open the next. For each group it
 * builds parallel lists of values and seconds and hands them to series_time_weighted_average. NaN
 * stands for "no value" throughout.
 */
#include "zdr/query/execution/time_weighted_average.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/evaluation/expression/two_column_statistics.hpp"
#include "zdr/query/execution/group_operands.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query_results/column/bucket_start.hpp"

namespace zdr::query::group_by_stage_detail {

namespace {

// Reads one row as a double, with NaN for a null. Timestamps become seconds with a fraction; a
// storage type that is neither integer, double nor timestamp throws.
double row_double(const timestamped_column& values, std::size_t row)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return std::visit(
        [&](const auto& store) -> double {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            // A row past the column's end reads as no value. This test runs before the type is
            // looked at, so such a row never reaches the throw below.
            if (row >= store.values.size()) return nan;
            if constexpr (std::is_same_v<V, std::int64_t>)
                return store.values[row] == std::numeric_limits<std::int64_t>::min()
                           ? nan
                           : static_cast<double>(store.values[row]);
            else if constexpr (std::is_same_v<V, double>)
                return store.values[row];
            else if constexpr (std::is_same_v<V, zdr::timespec>)
                return zdr::is_null(store.values[row])
                           ? nan
                           : static_cast<double>(store.values[row].tv_sec) + store.values[row].tv_nsec / 1e9;
            else
                throw_api_exception(zdr_e_incompatible_type, "time_weighted_avg needs a numeric first operand.");
        },
        values.values);
}

// Seconds from `origin` to `t`, exact to the nanosecond before the one
// rounding to double.
double seconds_between(const zdr::timespec& origin, const zdr::timespec& t)
{
    // Seconds times a billion can exceed 64 bits, hence the 128-bit product. The nanosecond part
    // may be negative: from 10.9 s to 12.1 s it is 2,000,000,000 - 800,000,000 = 1,200,000,000 ns,
    // so 1.2 s.
    const __int128 ns =
        (static_cast<__int128>(t.tv_sec) - origin.tv_sec) * 1'000'000'000 + (t.tv_nsec - origin.tv_nsec);
    return static_cast<double>(ns) / 1e9;
}

// Each group's rows in time order.
std::vector<std::vector<std::size_t>> members_in_time_order(const grouping::row_groups& groups,
                                                            std::span<const zdr::timespec> times)
{
    std::vector<std::vector<std::size_t>> members(groups.size());
    const auto rows = groups.rows();
    // rows[i] is the group number of row i, so rows grouped 0, 1, 0 give the lists {0, 2} and {1}.
    // The sort below is stable: rows with equal times stay in row order, and the later one counts
    // as the last.
    for (std::size_t i = 0; i < rows.size(); ++i) members[rows[i]].push_back(i);
    for (auto& m : members)
        std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    return members;
}

// The groups of each key series in bucket order.
std::vector<std::size_t> series_order(const grouping::row_groups& groups, const grouping::row_groups& series)
{
    std::vector<std::size_t> order(groups.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // A group's series is found through its first row. This needs both groupings to number the
    // same rows, and one row is enough because the rows of a group share their key values.
    const auto series_of = [&](std::size_t group) { return series.rows()[groups.first_rows()[group]]; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The series number decides first, so the buckets of one key lie next to each other.
        // weighted_averages relies on that to carry values and to notice where a series ends.
        if (series_of(a) != series_of(b)) return series_of(a) < series_of(b);
        return groups.buckets()[a] < groups.buckets()[b];
    });
    return order;
}

// Finished values: a bucket filled later has no value, not a state.
std::shared_ptr<timestamped_column> finished_averages(const std::vector<double>& result,
                                                      std::span<const zdr::timespec> out_times)
{
    auto out = std::make_shared<timestamped_column>(result_type::double_value);
    auto& store = std::get<double_values>(out->values);
    store.reserve(result.size());
    // out_times is read by group number, so it needs an entry for each result.
    for (std::size_t group = 0; group < result.size(); ++group) store.push_back(out_times[group], result[group]);
    return out;
}

} // namespace

// The pointer returned points into `e` and is valid only as long as that expression lives. Null
// means that the groups do not compute `e` as a weighted average.
const expression* weighted_value_operand(const expression& e)
{
    if (e.tag() != value_tag::time_weighted_avg) return nullptr;
    const auto& node = std::get<expression_alternative<value_tag::time_weighted_avg>>(e.storage());
    if (!node) return nullptr;
    const auto* time = std::get_if<identifier>(&node->right.storage());
    if (time == nullptr || time->column_name != "$timestamp") return nullptr;
    // A bare column qualifies only without a path. Anything other than an identifier must pass
    // row_operand.
    if (const auto* value = std::get_if<identifier>(&node->left.storage()))
        return value->path.empty() ? &node->left : nullptr;
    return row_operand(node->left) ? &node->left : nullptr;
}

void collect_weighted_averages(const expression& e, std::vector<const expression*>& out)
{
    if (weighted_value_operand(e) != nullptr) {
        // Expressions are compared by value, not by address, so the same average written twice is
        // computed once. The list holds pointers into the expressions, which must outlive it.
        if (std::none_of(out.begin(), out.end(), [&e](const expression* known) { return *known == e; }))
            out.push_back(&e);
        // A matched average is not searched further, whether it was new or already known.
        return;
    }
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_weighted_averages(operand, out); });
}

std::shared_ptr<timestamped_column> weighted_averages(const grouping::row_groups& groups,
                                                      const grouping::row_groups& series,
                                                      std::span<const zdr::timespec> times,
                                                      const timestamped_column& values, const select_grouping& g,
                                                      std::span<const zdr::timespec> out_times)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool bucketed = !time::is_zero(g.duration);
    const std::vector<time::time_range>& ranges = g.statement_ranges;
    // Buckets take precedence over the statement's ranges. With neither, a group's points are its
    // own rows and nothing is added at the ends.
    const bool over_ranges = !bucketed && !ranges.empty() && !is_whole_time_line(ranges);
    const std::vector<std::vector<std::size_t>> members = members_in_time_order(groups, times);
    const std::vector<std::size_t> order = series_order(groups, series);
    const auto series_of = [&](std::size_t group) { return series.rows()[groups.first_rows()[group]]; };
    std::vector<double> result(groups.size(), nan);
    std::vector<double> xs, ts;
    double carried = nan;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t group = order[k];
        // A new series starts with nothing known; without this reset its first bucket would open
        // with another key's last value.
        if (k == 0 || series_of(group) != series_of(order[k - 1])) carried = nan;
        const std::vector<std::size_t>& m = members[group];
        xs.clear();
        ts.clear();
        // Times are measured from this origin: the bucket's start, the begin of the first range,
        // or the group's earliest row.
        const zdr::timespec origin = bucketed      ? groups.buckets()[group]
                                     : over_ranges ? ranges.front().first
                                                   : times[m.front()];
        // Starting from the carried value lets a bucket that holds only nulls pass the earlier
        // value on.
        double last = carried;
        // The opening point at second 0. For ranges it is NaN, since only buckets ever set
        // `carried`.
        if (bucketed || over_ranges) {
            xs.push_back(carried);
            ts.push_back(0.0);
        }
        for (const std::size_t row : m) {
            const double x = row_double(values, row);
            xs.push_back(x);
            ts.push_back(seconds_between(origin, times[row]));
            if (!std::isnan(x)) last = x;
        }
        if (bucketed) {
            // The bucket ends where the grid's next one starts.
            xs.push_back(last);
            ts.push_back(seconds_between(origin, next_bucket_start(origin, g.duration, g.origin)));
            carried = last;
        }
        if (over_ranges) {
            // Unlike a bucket, this holds the value of the last row itself: if that is null, the
            // closing point is NaN. Only the outer ends of the ranges are used, so they must be in
            // time order.
            xs.push_back(row_double(values, m.back()));
            ts.push_back(seconds_between(origin, ranges.back().second));
        }
        result[group] = series_time_weighted_average(xs, ts);
    }
    return finished_averages(result, out_times);
}

void add_weighted_averages(const select_run& run, const std::string& table, const grouping::row_groups& groups,
                           std::span<const zdr::timespec> row_times,
                           std::span<const timestamped_column* const> key_columns,
                           std::span<const zdr::timespec> out_times, aggregated_column_map& grouped)
{
    std::vector<const expression*> weighted;
    for (const client_function& item : run.outputs()) collect_weighted_averages(item.expression, weighted);
    if (weighted.empty()) return;
    // Groups that differ only in their bucket fall into one series here, because the key columns
    // are the same.
    const grouping::row_groups series = grouping::group_rows({}, row_times, key_columns);
    for (const expression* e : weighted) {
        const expression& operand = *weighted_value_operand(*e);
        // A bare column is looked up among the columns of the run; an expression is evaluated for
        // each of the row_times.size() rows.
        const auto* bare = std::get_if<identifier>(&operand.storage());
        const auto values = bare != nullptr ? find_column(run.columns, bare_column_key(table, bare->column_name))
                                            : operand_rows(run, table, operand, row_times.size());
        if (!values) continue; // the table lacks it: no value there
        // The key carries the printed text of the whole average, not just its operand. An entry
        // already filed under that key is replaced.
        grouped.insert_or_assign(aggregated_column_key{zdr::aggregation_type::time_weighted_avg,
                                                       bare_column_key(table, expression_to_string(*e)).column},
                                 weighted_averages(groups, series, row_times, *values, run.plan.grouping, out_times));
    }
}

} // namespace zdr::query::group_by_stage_detail
