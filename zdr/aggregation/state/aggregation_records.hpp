// Every aggregation kind, once: its printed name, the type of its value, the
// column types it accepts, the kernel that builds its partial state and the
// step that finishes that state into the kind's value. A rule that differs
// between kinds is a column of this table and nowhere else; a new kind is a
// value of aggregation_type and a row here, a new kernel or finalize step a
// value of its enum and the code it selects.
//
// Readers:
//   result      aggregation_result_column_type of query_results/column/
//               result_rules.hpp (result_type codes: result columns,
//               sub-select columns) and aggregation_result_type of
//               query/analysis/output_column_types (table column type codes:
//               the output of a SELECT)
//   accepts     query/analysis/aggregation_supported (the select-list check,
//               the cluster's column aggregates) and, through kernel_accepts,
//               the folds of whole byte-string and timestamp columns
//   kernel      kernel_code.hpp (the kernel descriptors of aggregate reads)
//   finalize    finalize/finalize.cpp
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::aggregation {

// The type of a kind's value, as a rule over its operand's type. Each code
// space maps the rules once: count is the result type count (int64 values
// made by counting) among result types and int64 among table column types,
// which have no count; operand_array and none have no table column type.
enum class result_rule : std::uint8_t {
    operand,       // the operand's own type
    double_value,  // double, whatever the operand
    count,         // a count of rows or values
    int64,         // an int64 that is not a count (row numbers)
    timestamp,     // the time of a chosen row
    operand_array, // the array of the operand's type
    none,          // no fixed type
};

// The step of finalize/finalize.cpp that turns a partial state into the
// kind's value (median and approximate_median: finalize/median.cpp).
enum class finalize_step : std::uint8_t {
    // No final value: not_supported.
    none,
    // The chosen row's value, or its time.
    data_point_value,
    data_point_timestamp,
    // The count; 0 for the empty state.
    count,
    arithmetic_mean,
    harmonic_mean,
    geometric_mean,
    quadratic_mean,
    // The running sum, sum of squares or product as kept.
    accumulated,
    spread,
    // Sample or population variance or deviation, by kind.
    variance,
    skewness,
    kurtosis,
    distinct_count,
    adjacent_count,
    sum_of_abs_changes,
    array_accum,
    median,
    // NaN for the empty state; any other state is not_supported, the value
    // being computed from two columns elsewhere.
    two_column_statistic,
};

// A set of table column types.
class column_types {
public:
    constexpr column_types() noexcept = default;
    constexpr column_types(std::initializer_list<kernel::column_type> types) noexcept
    {
        for (const kernel::column_type t : types) bits_ |= bit(t);
    }

    [[nodiscard]] constexpr bool contains(kernel::column_type t) const noexcept { return (bits_ & bit(t)) != 0; }
    [[nodiscard]] constexpr column_types operator|(column_types other) const noexcept
    {
        column_types out;
        out.bits_ = static_cast<std::uint8_t>(bits_ | other.bits_);
        return out;
    }
    friend constexpr bool operator==(column_types, column_types) noexcept = default;

private:
    static constexpr std::uint8_t bit(kernel::column_type t) noexcept
    {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(t));
    }
    std::uint8_t bits_ = 0;
};

struct aggregation_record {
    aggregation_type kind;
    std::string_view name; // as query text prints it; empty for none and unnamed
    result_rule result;
    column_types accepts;
    aggregation_kernel kernel;
    finalize_step finalize;
};

namespace aggregation_records_detail {

using at = zdr::aggregation_type;
using ct = kernel::column_type;
using k = aggregation_kernel;
using r = result_rule;
using f = finalize_step;

// What the kinds accept: numbers; numbers and timestamps (values with an
// order and a distance from the epoch); every column type, byte strings and
// symbols too; nothing.
inline constexpr column_types numbers{ct::double_, ct::int64};
inline constexpr column_types numbers_times = numbers | column_types{ct::timestamp};
inline constexpr column_types any_column = numbers_times | column_types{ct::blob, ct::string, ct::symbol};
inline constexpr column_types no_column{};

// clang-format off
inline constexpr aggregation_record records[] = {
//   kind                     name                   result            accepts        kernel                 finalize
    {at::first,               "first",               r::operand,       any_column,    k::first,              f::data_point_value},
    {at::last,                "last",                r::operand,       any_column,    k::last,               f::data_point_value},
    {at::min,                 "min",                 r::operand,       numbers_times, k::min,                f::data_point_value},
    {at::max,                 "max",                 r::operand,       numbers_times, k::max,                f::data_point_value},
    {at::arithmetic_mean,     "arithmetic_mean",     r::operand,       numbers,       k::sum,                f::arithmetic_mean},
    {at::harmonic_mean,       "harmonic_mean",       r::double_value,  numbers,       k::harmonic_mean,      f::harmonic_mean},
    {at::geometric_mean,      "geometric_mean",      r::double_value,  numbers,       k::geometric_mean,     f::geometric_mean},
    {at::quadratic_mean,      "quadratic_mean",      r::operand,       numbers,       k::sum_of_squares,     f::quadratic_mean},
    {at::count,               "count",               r::count,         any_column,    k::count,              f::count},
    {at::sum,                 "sum",                 r::operand,       numbers,       k::sum,                f::accumulated},
    {at::sum_of_squares,      "sum_of_squares",      r::operand,       numbers,       k::sum_of_squares,     f::accumulated},
    {at::spread,              "spread",              r::operand,       numbers,       k::spread,             f::spread},
    {at::sample_variance,     "sample_variance",     r::double_value,  numbers,       k::variance,           f::variance},
    {at::sample_stddev,       "sample_stddev",       r::double_value,  numbers,       k::variance,           f::variance},
    {at::population_variance, "population_variance", r::double_value,  numbers,       k::variance,           f::variance},
    {at::population_stddev,   "population_stddev",   r::double_value,  numbers,       k::variance,           f::variance},
    {at::abs_min,             "abs_min",             r::operand,       numbers_times, k::abs_min,            f::data_point_value},
    {at::abs_max,             "abs_max",             r::operand,       numbers_times, k::abs_max,            f::data_point_value},
    {at::product,             "product",             r::operand,       numbers,       k::product,            f::accumulated},
    {at::skewness,            "skewness",            r::double_value,  numbers,       k::skewness,           f::skewness},
    {at::kurtosis,            "kurtosis",            r::double_value,  numbers,       k::kurtosis,           f::kurtosis},
    {at::none,                "",                    r::operand,       any_column,    k::none,               f::data_point_value},
    {at::distinct_count,      "distinct_count",      r::count,         any_column,    k::value_counts,       f::distinct_count},
    {at::adjacent_count,      "adjacent_count",      r::count,         any_column,    k::adjacent_count,     f::adjacent_count},
    {at::covariance,          "covariance",          r::double_value,  numbers,       k::two_columns,        f::two_column_statistic},
    {at::correlation,         "correlation",         r::double_value,  numbers,       k::two_columns,        f::two_column_statistic},
    {at::sum_of_abs,          "sum_of_abs",          r::operand,       numbers,       k::sum_of_abs,         f::accumulated},
    {at::sum_of_abs_changes,  "sum_of_abs_changes",  r::operand,       numbers,       k::sum_of_abs_changes, f::sum_of_abs_changes},
    {at::slope,               "slope",               r::double_value,  numbers,       k::two_columns,        f::two_column_statistic},
    {at::array_accum,         "array_accum",         r::operand_array, any_column,    k::array_accum,        f::array_accum},
    {at::row_number,          "row_number",          r::int64,         any_column,    k::two_columns,        f::none},
    {at::time_weighted_avg,   "time_weighted_avg",   r::double_value,  numbers,       k::two_columns,        f::none},
    {at::median,              "median",              r::double_value,  numbers,       k::value_counts,       f::median},
    {at::approximate_median,  "approximate_median",  r::operand,       numbers,       k::qdigest,            f::median},
    {at::histogram,           "histogram",           r::operand,       any_column,    k::value_counts,       f::none},
    {at::qdigest,             "qdigest",             r::operand,       numbers,       k::qdigest,            f::none},
    {at::tdigest,             "tdigest",             r::operand,       numbers,       k::tdigest,            f::none},
    {at::first_timestamp,     "first.$timestamp",    r::timestamp,     any_column,    k::first,              f::data_point_timestamp},
    {at::last_timestamp,      "last.$timestamp",     r::timestamp,     any_column,    k::last,               f::data_point_timestamp},
    {at::min_timestamp,       "min.$timestamp",      r::timestamp,     numbers_times, k::min,                f::data_point_timestamp},
    {at::max_timestamp,       "max.$timestamp",      r::timestamp,     numbers_times, k::max,                f::data_point_timestamp},
    {at::abs_min_timestamp,   "abs_min.$timestamp",  r::timestamp,     numbers_times, k::abs_min,            f::data_point_timestamp},
    {at::abs_max_timestamp,   "abs_max.$timestamp",  r::timestamp,     numbers_times, k::abs_max,            f::data_point_timestamp},
    {at::unnamed,             "",                    r::none,          no_column,     k::two_columns,        f::none},
};
// clang-format on

inline constexpr std::uint8_t no_record = 0xff;

// Record position by kind code, no_record for the codes that name no kind.
constexpr std::array<std::uint8_t, 256> make_index() noexcept
{
    std::array<std::uint8_t, 256> index{};
    index.fill(no_record);
    for (std::size_t i = 0; i < std::size(records); ++i)
        index[static_cast<std::uint8_t>(records[i].kind)] = static_cast<std::uint8_t>(i);
    return index;
}

inline constexpr std::array<std::uint8_t, 256> index = make_index();

constexpr bool one_record_per_kind() noexcept
{
    std::array<int, 256> seen{};
    for (const aggregation_record& record : records) ++seen[static_cast<std::uint8_t>(record.kind)];
    for (std::size_t code = 0; code < seen.size(); ++code)
        if (seen[code] != (is_aggregation_type(static_cast<std::uint8_t>(code)) ? 1 : 0)) return false;
    return true;
}
static_assert(one_record_per_kind(), "every code that names a kind has exactly one record, and no other code has one");

// The column types of a kernel: those of every kind that uses it.
constexpr std::array<column_types, kernel_count> make_kernel_column_types() noexcept
{
    std::array<column_types, kernel_count> types{};
    for (const aggregation_record& record : records)
        types[code_of(record.kernel)] = types[code_of(record.kernel)] | record.accepts;
    return types;
}

inline constexpr std::array<column_types, kernel_count> kernel_column_types = make_kernel_column_types();

} // namespace aggregation_records_detail

// The record of kind code `code`; null for the codes that name no kind.
[[nodiscard]] constexpr const aggregation_record* find_aggregation_record(std::uint8_t code) noexcept
{
    const std::uint8_t position = aggregation_records_detail::index[code];
    return position == aggregation_records_detail::no_record ? nullptr : &aggregation_records_detail::records[position];
}

[[nodiscard]] constexpr const aggregation_record* find_aggregation_record(zdr::aggregation_type kind) noexcept
{
    return find_aggregation_record(static_cast<std::uint8_t>(kind));
}

// Whether kernel `code` folds values of column type `t`: whether a kind that
// uses it accepts `t` (value_counts folds timestamps for distinct_count and
// histogram, although median refuses them). False for codes of 25 and above.
[[nodiscard]] constexpr bool kernel_accepts(std::size_t code, kernel::column_type t) noexcept
{
    return code < kernel_count && aggregation_records_detail::kernel_column_types[code].contains(t);
}

} // namespace zdr::aggregation
