// The aggregation kinds of the query language, by their code.
//
// The codes travel in requests and replies and never change. 23 to 28 and 35
// to 37 name no kind; 21 is the bare column (no aggregation, printed as the
// empty name) and 52 a kind without a printed name. Everything else about
// a kind is its record (aggregation_records.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zdr {

enum class aggregation_type : std::uint8_t {
    first = 0,
    last = 1,
    min = 2,
    max = 3,
    arithmetic_mean = 4,
    harmonic_mean = 5,
    geometric_mean = 6,
    quadratic_mean = 7,
    count = 8,
    sum = 9,
    sum_of_squares = 10,
    spread = 11,
    sample_variance = 12,
    sample_stddev = 13,
    population_variance = 14,
    population_stddev = 15,
    abs_min = 16,
    abs_max = 17,
    product = 18,
    skewness = 19,
    kurtosis = 20,
    none = 21,
    distinct_count = 22,
    adjacent_count = 29,
    covariance = 30,
    correlation = 31,
    sum_of_abs = 32,
    sum_of_abs_changes = 33,
    slope = 34,
    array_accum = 38,
    row_number = 39,
    time_weighted_avg = 40,
    median = 41,
    approximate_median = 42,
    histogram = 43,
    qdigest = 44,
    tdigest = 45,
    first_timestamp = 46, // first.$timestamp
    last_timestamp = 47,
    min_timestamp = 48,
    max_timestamp = 49,
    abs_min_timestamp = 50,
    abs_max_timestamp = 51,
    unnamed = 52,
};

// True for the codes that name a kind (0 to 22, 29 to 34, 38 to 52).
[[nodiscard]] constexpr bool is_aggregation_type(std::uint8_t code) noexcept
{
    return code <= 22 || (code >= 29 && code <= 34) || (code >= 38 && code <= 52);
}

// The kind of a code, none for the codes that name no kind.
[[nodiscard]] constexpr std::optional<aggregation_type> aggregation_type_of(std::uint8_t code) noexcept
{
    if (!is_aggregation_type(code)) return std::nullopt;
    return static_cast<aggregation_type>(code);
}

// The printed name ("first", "abs_max.$timestamp", ...); empty for 21, 52
// and the codes that name no kind.
[[nodiscard]] std::string_view aggregation_type_name(aggregation_type t) noexcept;

} // namespace zdr
