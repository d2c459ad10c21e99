#include "zdr/query_results/operations/column_aggregation.hpp"

#include <span>
#include <type_traits>

#include "zdr/aggregation/executor/column_fold.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

namespace agg = aggregation;
using agg::aggregation_kernel;

// Kernels that will fold handle (blob, string) values, and those that will
// fold timestamp values; their folds are not written yet.
bool folds_handles(std::size_t code) noexcept
{
    switch (static_cast<aggregation_kernel>(code)) {
    case aggregation_kernel::two_columns:
    case aggregation_kernel::adjacent_count:
    case aggregation_kernel::array_accum:
    case aggregation_kernel::count:
    case aggregation_kernel::first:
    case aggregation_kernel::value_counts:
    case aggregation_kernel::last:
    case aggregation_kernel::none: return true;
    default: return false;
    }
}

bool folds_timestamps(std::size_t code) noexcept
{
    switch (static_cast<aggregation_kernel>(code)) {
    case aggregation_kernel::abs_min:
    case aggregation_kernel::abs_max:
    case aggregation_kernel::max:
    case aggregation_kernel::min: return true;
    default: return folds_handles(code);
    }
}

// A storage without a fold: empty without rows, invalid with any.
agg::partial_result unsupported_column_aggregation(std::size_t rows)
{
    return rows == 0 ? agg::partial_result{} : agg::make_invalid();
}

// A fold that is not written yet: the rows cannot be aggregated.
agg::partial_result pending_column_aggregation(std::size_t rows)
{
    if (rows != 0) throw api_error_exception{zdr_e_not_implemented};
    return {};
}

} // namespace

std::int32_t aggregation_result_type(std::uint8_t kind, std::int32_t type) noexcept
{
    using at = zdr::aggregation_type;
    const auto known = zdr::aggregation_type_of(kind);
    if (!known) return code_of(result_type::none);
    switch (*known) {
    case at::first:
    case at::last:
    case at::min:
    case at::max:
    case at::arithmetic_mean:
    case at::quadratic_mean:
    case at::sum:
    case at::sum_of_squares:
    case at::spread:
    case at::abs_min:
    case at::abs_max:
    case at::product:
    case at::none:
    case at::sum_of_abs:
    case at::sum_of_abs_changes:
    case at::approximate_median:
    case at::histogram:
    case at::qdigest:
    case at::tdigest: return type;
    case at::harmonic_mean:
    case at::geometric_mean:
    case at::sample_variance:
    case at::sample_stddev:
    case at::population_variance:
    case at::population_stddev:
    case at::skewness:
    case at::kurtosis:
    case at::covariance:
    case at::correlation:
    case at::slope:
    case at::time_weighted_avg:
    case at::median: return code_of(result_type::double_value);
    case at::count:
    case at::distinct_count:
    case at::adjacent_count: return code_of(result_type::count);
    case at::row_number: return code_of(result_type::int64);
    case at::first_timestamp:
    case at::last_timestamp:
    case at::min_timestamp:
    case at::max_timestamp:
    case at::abs_min_timestamp:
    case at::abs_max_timestamp: return code_of(result_type::timestamp);
    case at::array_accum: return code_of(array_type_of(type));
    case at::unnamed: return code_of(result_type::none);
    }
    return code_of(result_type::none);
}

agg::partial_result aggregate_column(std::size_t code, const column_store& store)
{
    return std::visit(
        [code](const auto& s) -> agg::partial_result {
            using value_type = typename std::decay_t<decltype(s)>::value_type;
            if constexpr (std::is_same_v<value_type, std::int64_t> || std::is_same_v<value_type, double>)
                return agg::fold_rows(code, std::span<const zdr::timespec>(s.timestamps),
                                      std::span<const value_type>(s.values));
            else if constexpr (std::is_same_v<value_type, buffer_handle>)
                return folds_handles(code) ? pending_column_aggregation(s.size())
                                           : unsupported_column_aggregation(s.size());
            else if constexpr (std::is_same_v<value_type, zdr::timespec>)
                return folds_timestamps(code) ? pending_column_aggregation(s.size())
                                              : unsupported_column_aggregation(s.size());
            else
                return unsupported_column_aggregation(s.size());
        },
        store);
}

void apply_aggregation(std::shared_ptr<timestamped_column>& out, const timestamped_column& operand, std::uint8_t kind)
{
    auto result = std::make_shared<timestamped_column>(aggregation_result_type(kind, operand.type), kind);
    const auto code = kernel_code_of(kind);
    if (!code) {
        // A code that names no aggregation has nothing to fold or finish: a
        // null row, with the state that stands for the rows in the map.
        agg::partial_result state = unsupported_column_aggregation(operand.size());
        result->insert_value_ordered(zdr::null_timespec, value_cell::null());
        result->states.insert_multi(zdr::null_timespec, std::move(state));
    } else {
        agg::partial_result state = aggregate_column(*code, operand.values);
        result->push_value_default_timestamp(state, 1, 1);
    }
    out = std::move(result);
}

} // namespace zdr::query
