#include "zdr/aggregation/state/aggregation_type.hpp"

namespace zdr {

std::string_view aggregation_type_name(aggregation_type t) noexcept
{
    switch (t) {
    case aggregation_type::first: return "first";
    case aggregation_type::last: return "last";
    case aggregation_type::min: return "min";
    case aggregation_type::max: return "max";
    case aggregation_type::arithmetic_mean: return "arithmetic_mean";
    case aggregation_type::harmonic_mean: return "harmonic_mean";
    case aggregation_type::geometric_mean: return "geometric_mean";
    case aggregation_type::quadratic_mean: return "quadratic_mean";
    case aggregation_type::count: return "count";
    case aggregation_type::sum: return "sum";
    case aggregation_type::sum_of_squares: return "sum_of_squares";
    case aggregation_type::spread: return "spread";
    case aggregation_type::sample_variance: return "sample_variance";
    case aggregation_type::sample_stddev: return "sample_stddev";
    case aggregation_type::population_variance: return "population_variance";
    case aggregation_type::population_stddev: return "population_stddev";
    case aggregation_type::abs_min: return "abs_min";
    case aggregation_type::abs_max: return "abs_max";
    case aggregation_type::product: return "product";
    case aggregation_type::skewness: return "skewness";
    case aggregation_type::kurtosis: return "kurtosis";
    case aggregation_type::none: return "";
    case aggregation_type::distinct_count: return "distinct_count";
    case aggregation_type::adjacent_count: return "adjacent_count";
    case aggregation_type::covariance: return "covariance";
    case aggregation_type::correlation: return "correlation";
    case aggregation_type::sum_of_abs: return "sum_of_abs";
    case aggregation_type::sum_of_abs_changes: return "sum_of_abs_changes";
    case aggregation_type::slope: return "slope";
    case aggregation_type::array_accum: return "array_accum";
    case aggregation_type::row_number: return "row_number";
    case aggregation_type::time_weighted_avg: return "time_weighted_avg";
    case aggregation_type::median: return "median";
    case aggregation_type::approximate_median: return "approximate_median";
    case aggregation_type::histogram: return "histogram";
    case aggregation_type::qdigest: return "qdigest";
    case aggregation_type::tdigest: return "tdigest";
    case aggregation_type::first_timestamp: return "first.$timestamp";
    case aggregation_type::last_timestamp: return "last.$timestamp";
    case aggregation_type::min_timestamp: return "min.$timestamp";
    case aggregation_type::max_timestamp: return "max.$timestamp";
    case aggregation_type::abs_min_timestamp: return "abs_min.$timestamp";
    case aggregation_type::abs_max_timestamp: return "abs_max.$timestamp";
    case aggregation_type::unnamed: return "";
    }
    return "";
}

} // namespace zdr
