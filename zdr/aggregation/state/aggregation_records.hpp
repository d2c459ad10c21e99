// The record of every aggregation kind, made from its row of
// aggregation_kind_list.hpp: its printed name and second name, whether query
// text calls it by them, the type of its value, the column types it accepts,
// the kernel that builds its partial state, the step that finishes that
// state into the kind's value and, for a .$timestamp kind, the kind it takes
// the time of. A rule that differs between kinds is a column of this table
// and nowhere else; a new kind is a row of the list, a new kernel or
// finalize step a value of its enum and the code it selects.
//
// Readers:
//   name, alias, naming
//               aggregation_type_name, query/expression/names.cpp (printed
//               names, name lookups) and the aggregated-table grammar's
//               symbol table (aggregation_call_names below)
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
//   time_of     timestamp_form_of (the .$timestamp form of a kind)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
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

// Whether query text calls a kind by its names (aggregation_kind_list.hpp).
enum class kind_naming : std::uint8_t {
    called,  // by its name and alias, in the aggregated-table grammar and value expressions
    printed, // only printed
};

struct aggregation_record {
    aggregation_type kind;
    std::string_view name;  // as query text prints it; empty for none and unnamed
    std::string_view alias; // a second name of calls, or empty
    kind_naming naming;
    result_rule result;
    column_types accepts;
    aggregation_kernel kernel;
    finalize_step finalize;
    aggregation_type time_of; // the kind a .$timestamp kind takes the time of; none for the others
};

namespace aggregation_records_detail {

using at = zdr::aggregation_type;
using ct = kernel::column_type;
using k = aggregation_kernel;
using r = result_rule;
using f = finalize_step;
using n = kind_naming;

// What the kinds accept: numbers; numbers and timestamps (values with an
// order and a distance from the epoch); every column type, byte strings and
// symbols too; nothing.
inline constexpr column_types numbers{ct::double_, ct::int64};
inline constexpr column_types numbers_times = numbers | column_types{ct::timestamp};
inline constexpr column_types any_column = numbers_times | column_types{ct::blob, ct::string, ct::symbol};
inline constexpr column_types no_column{};

#define ZDR_AGGREGATION_RECORD(kind, code, name, alias, naming, result, accepts, kernel, finalize, time_of)            \
    {at::kind, name, alias, n::naming, r::result, accepts, k::kernel, f::finalize, at::time_of},
inline constexpr aggregation_record records[] = {ZDR_AGGREGATION_KINDS(ZDR_AGGREGATION_RECORD)};
#undef ZDR_AGGREGATION_RECORD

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

constexpr bool lower_case_ascii(std::string_view text) noexcept
{
    for (const char c : text)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

// A name or alias reads back as one kind: no text is the name or alias of
// two kinds, and every text is in lower case, as the case-folding lookups
// compare it.
constexpr bool names_are_unique() noexcept
{
    for (std::size_t i = 0; i < std::size(records); ++i) {
        const aggregation_record& a = records[i];
        if (!lower_case_ascii(a.name) || !lower_case_ascii(a.alias)) return false;
        if (!a.alias.empty() && a.alias == a.name) return false;
        for (std::size_t j = i + 1; j < std::size(records); ++j) {
            const aggregation_record& b = records[j];
            for (const std::string_view x : {a.name, a.alias})
                for (const std::string_view y : {b.name, b.alias})
                    if (!x.empty() && x == y) return false;
        }
    }
    return true;
}
static_assert(names_are_unique(), "each aggregation name or alias names one kind, in lower case");

constexpr bool called_kinds_have_names() noexcept
{
    for (const aggregation_record& record : records)
        if ((record.naming == kind_naming::called && record.name.empty()) ||
            (record.name.empty() && !record.alias.empty()))
            return false;
    return true;
}
static_assert(called_kinds_have_names(), "a kind called by name, or with an alias, has a name");

// A .$timestamp kind gives the time of the row its kind chooses: same
// kernel, the time as its final value, and one such form per kind.
constexpr bool timestamp_forms_match() noexcept
{
    for (const aggregation_record& form : records) {
        if (form.time_of == at::none) {
            if (form.finalize == f::data_point_timestamp) return false;
            continue;
        }
        // An index, not a pointer: a pointer's comparison with null is no
        // constant expression where the null checks of the undefined
        // behaviour sanitizer instrument it.
        std::size_t base = std::size(records);
        int forms = 0;
        for (std::size_t i = 0; i < std::size(records); ++i) {
            if (records[i].kind == form.time_of) base = i;
            if (records[i].time_of == form.time_of) ++forms;
        }
        if (base == std::size(records) || records[base].time_of != at::none || records[base].kernel != form.kernel ||
            form.finalize != f::data_point_timestamp || form.result != r::timestamp || forms != 1)
            return false;
    }
    return true;
}
static_assert(timestamp_forms_match(), "a .$timestamp kind shares its kind's kernel and is its only timestamp form");

// The names query text calls kinds by, in row order, each alias after its
// name.
struct call_name {
    std::string_view text;
    aggregation_type kind;
};

constexpr std::size_t count_call_names() noexcept
{
    std::size_t count = 0;
    for (const aggregation_record& record : records)
        if (record.naming == kind_naming::called) count += record.alias.empty() ? 1 : 2;
    return count;
}

constexpr std::array<call_name, count_call_names()> make_call_names() noexcept
{
    std::array<call_name, count_call_names()> names{};
    std::size_t next = 0;
    for (const aggregation_record& record : records) {
        if (record.naming != kind_naming::called) continue;
        names[next++] = {record.name, record.kind};
        if (!record.alias.empty()) names[next++] = {record.alias, record.kind};
    }
    return names;
}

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

using aggregation_call_name = aggregation_records_detail::call_name;

// The names and aliases query text calls aggregations by ("avg" after
// "arithmetic_mean", "first.$timestamp" as one name), in row order: the
// aggregated-table grammar's symbol table and the aggregations of value
// expressions.
inline constexpr auto aggregation_call_names = aggregation_records_detail::make_call_names();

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

// The record whose printed name is `name`, compared as it stands (names are
// in lower case); null for the empty name and names of no kind.
[[nodiscard]] constexpr const aggregation_record* find_aggregation_record_named(std::string_view name) noexcept
{
    if (name.empty()) return nullptr;
    for (const aggregation_record& record : aggregation_records_detail::records)
        if (record.name == name) return &record;
    return nullptr;
}

// Whether kernel `code` folds values of column type `t`: whether a kind that
// uses it accepts `t` (value_counts folds timestamps for distinct_count and
// histogram, although median refuses them). False for codes of kernel_count
// and above.
[[nodiscard]] constexpr bool kernel_accepts(std::size_t code, kernel::column_type t) noexcept
{
    return code < kernel_count && aggregation_records_detail::kernel_column_types[code].contains(t);
}

// The .$timestamp form of a kind (first.$timestamp for first); none for the
// kinds without one.
[[nodiscard]] constexpr std::optional<zdr::aggregation_type> timestamp_form_of(zdr::aggregation_type kind) noexcept
{
    if (kind == zdr::aggregation_type::none) return std::nullopt;
    for (const aggregation_record& record : aggregation_records_detail::records)
        if (record.time_of == kind) return record.kind;
    return std::nullopt;
}

} // namespace zdr::aggregation
