/*
 * Decides whether one group of rows passes an aggregated condition by rewriting the condition tree
 * and handing the result to the ordinary row evaluator. A copy of the tree is walked recursively:
 * for an aggregation node the column's non-null values are collected, folded into one scalar and
 * put back as a literal. No state outlives a call. The rows must arrive in time order, because
 * first and last are taken by position.
 */
#include "tests/support/node/group_conditions.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <type_traits>

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

// A time cell is a pair of integers; turning it into a time_value here lets literal_of later
// recognise it as a timestamp. The other alternatives pass through unchanged.
[[nodiscard]] scalar scalar_of(const table_cell& cell)
{
    return std::visit(
        [](const auto& v) -> scalar {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::pair<std::int64_t, std::int64_t>>)
                return time_value{v.first, v.second};
            else
                return v;
        },
        cell);
}

// Integers widen to double. Texts, booleans, times and nulls throw, so a mean over a time column
// ends in evaluation_error.
[[nodiscard]] double number_of(const scalar& v)
{
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    throw evaluation_error{kerr::not_implemented};
}

// `none` is the null of the column's kind: what an aggregation of no value
// gives (a mean or a sum of squares is a double whatever the column).
[[nodiscard]] scalar finished(std::int64_t code, const std::vector<scalar>& values, const scalar& none)
{
    if (code == 8) return static_cast<std::int64_t>(values.size());
    if (code == 22) {
        // The set drops duplicates by scalar ordering: 3, 3, 5 gives 2 here, where code 8 gives 3.
        std::set<scalar> distinct(values.begin(), values.end());
        return static_cast<std::int64_t>(distinct.size());
    }
    // Both counts have returned by now, so an empty list gives them 0. Past this line front() and
    // back() are valid.
    if (values.empty()) return code == 4 || code == 10 ? scalar{std::numeric_limits<double>::quiet_NaN()} : none;
    switch (code) {
    case 0: return values.front();
    case 1: return values.back();
    case 2:
    case 3:
    case 11: {
        if (std::holds_alternative<std::string>(values.front())) throw evaluation_error{kerr::not_implemented};
        scalar low = values.front(), high = values.front();
        for (const scalar& v : values) {
            if (v < low) low = v;
            if (high < v) high = v;
        }
        if (code == 2) return low;
        if (code == 3) return high;
        // Subtracting as unsigned makes a spread wider than int64 wrap instead of overflowing: a
        // high of INT64_MAX and a low of -1 give INT64_MIN.
        if (const auto* i = std::get_if<std::int64_t>(&high))
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(*i) -
                                             static_cast<std::uint64_t>(std::get<std::int64_t>(low)));
        return number_of(high) - number_of(low);
    }
    case 16:
    case 17: {
        scalar chosen = values.front();
        for (const scalar& v : values) {
            const double a = std::fabs(number_of(v)), b = std::fabs(number_of(chosen));
            // The comparisons are strict, so a tie keeps the earlier value: -2 followed by 2 gives
            // -2 for both codes. The chosen value keeps its sign and kind.
            if (code == 16 ? a < b : a > b) chosen = v;
        }
        return chosen;
    }
    case 9: {
        if (std::holds_alternative<std::int64_t>(values.front())) {
            std::uint64_t sum = 0;
            for (const scalar& v : values) sum += static_cast<std::uint64_t>(std::get<std::int64_t>(v));
            return static_cast<std::int64_t>(sum);
        }
        double sum = 0;
        for (const scalar& v : values) sum += number_of(v);
        return sum;
    }
    case 4:
    case 10: {
        double sum = 0;
        // For 1, 2, 3, code 4 gives 6 / 3 = 2 and code 10 gives 1 + 4 + 9 = 14.
        for (const scalar& v : values) sum += code == 4 ? number_of(v) : number_of(v) * number_of(v);
        return code == 4 ? sum / static_cast<double>(values.size()) : sum;
    }
    default: throw evaluation_error{kerr::not_implemented};
    }
}

[[nodiscard]] condition literal_of(const scalar& v)
{
    condition c;
    c.literal = v;
    c.kind = std::visit(
        [](const auto& held) -> std::uint8_t {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::int64_t>)
                return cond::integer;
            else if constexpr (std::is_same_v<T, double>)
                return cond::floating;
            else if constexpr (std::is_same_v<T, bool>)
                return cond::boolean;
            else if constexpr (std::is_same_v<T, time_value>)
                return cond::timestamp;
            else if constexpr (std::is_same_v<T, std::string>)
                return cond::string;
            else
                return cond::null;
        },
        v);
    // Whichever null arrived, the literal of a null condition takes this one form.
    if (c.kind == cond::null) c.literal = std::monostate{};
    return c;
}

// `c` with each aggregation replaced by its value over the rows.
[[nodiscard]] condition over_group(const evaluator& e, const condition& c, std::span<const row_view> rows)
{
    if (c.kind != cond::aggregation) {
        condition out = c;
        for (condition& operand : out.operands) operand = over_group(e, operand, rows);
        return out;
    }
    const condition& column = c.operands.at(0);
    if (column.kind != cond::column || column.json_path) throw evaluation_error{kerr::not_implemented};
    std::optional<std::size_t> position;
    // "$timestamp" is the row's own time and not a cell, so it leaves the position empty and the
    // loop reads row.time().
    if (column.column != "$timestamp") position = e.position_of(column.qualifier, column.column);
    std::vector<scalar> values;
    for (const row_view& row : rows) {
        scalar v = position ? scalar_of(row.cell(*position)) : scalar{row.time()};
        if (!is_null_scalar(v)) values.push_back(std::move(v));
    }
    const scalar none = position ? null_of_column(e.column_type_at(*position)) : scalar{};
    // The aggregation code travels in the node's literal and must be an int64, or std::get throws.
    return literal_of(finished(std::get<std::int64_t>(c.literal), values, none));
}

} // namespace

bool test_group(const evaluator& e, const condition& c, std::span<const row_view> rows)
{
    // The row evaluator needs a first row, so a group without rows fails even a condition such as
    // count = 0.
    if (rows.empty()) return false;
    return e.test(over_group(e, c, rows), rows.front());
}

} // namespace zdr::test::node
