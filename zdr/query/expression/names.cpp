#include "zdr/query/expression/names.hpp"

#include <array>

namespace zdr::query {

namespace {

constexpr std::array<std::string_view, 52> aggregation_names{
    "first",
    "last",
    "min",
    "max",
    "arithmetic_mean",
    "harmonic_mean",
    "geometric_mean",
    "quadratic_mean",
    "count",
    "sum",
    "sum_of_squares",
    "spread",
    "sample_variance",
    "sample_stddev",
    "population_variance",
    "population_stddev",
    "abs_min",
    "abs_max",
    "product",
    "skewness",
    "kurtosis",
    "",
    "distinct_count",
    "unknown",
    "unknown",
    "unknown",
    "unknown",
    "unknown",
    "unknown",
    "adjacent_count",
    "covariance",
    "correlation",
    "sum_of_abs",
    "sum_of_abs_changes",
    "slope",
    "unknown",
    "unknown",
    "unknown",
    "array_accum",
    "row_number",
    "time_weighted_avg",
    "median",
    "approximate_median",
    "histogram",
    "qdigest",
    "tdigest",
    "first.$timestamp",
    "last.$timestamp",
    "min.$timestamp",
    "max.$timestamp",
    "abs_min.$timestamp",
    "abs_max.$timestamp",
};

constexpr std::array<std::string_view, 10> transformation_names{
    "",
    "moving_average",
    "cumulative_sum",
    "moving_sum",
    "moving_min",
    "moving_max",
    "cumulative_product",
    "exponential_moving_average",
    "macd",
    "rsi",
};

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::string_view aggregation_text(aggregation_code code) noexcept
{
    const auto index = static_cast<std::size_t>(code);
    return index < aggregation_names.size() ? aggregation_names[index] : std::string_view("unknown");
}

std::string aggregation_type_to_string(aggregation_code code) { return std::string(aggregation_text(code)); }

std::optional<aggregation_code> aggregation_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    if (lowered.empty() || lowered == "unknown") return std::nullopt;
    for (std::size_t code = 0; code < aggregation_names.size(); ++code)
        if (aggregation_names[code] == lowered) return static_cast<aggregation_code>(code);
    return std::nullopt;
}

std::string_view transformation_kind_name(transformation_kind kind) noexcept
{
    const auto code = static_cast<std::size_t>(kind);
    return code < transformation_names.size() ? transformation_names[code] : std::string_view("unknown");
}

std::string_view cast_kind_name(cast_kind kind) noexcept
{
    switch (kind) {
    case cast_kind::epoch_ns: return "EPOCH_NS";
    case cast_kind::epoch_us: return "EPOCH_US";
    case cast_kind::epoch_ms: return "EPOCH_MS";
    case cast_kind::epoch_s: return "EPOCH_S";
    default: return "unknown cast";
    }
}

std::optional<cast_kind> cast_kind_from_name(std::string_view name)
{
    const std::string lowered = lower_ascii(name);
    if (lowered == "epoch_ns") return cast_kind::epoch_ns;
    if (lowered == "epoch_us") return cast_kind::epoch_us;
    if (lowered == "epoch_ms") return cast_kind::epoch_ms;
    if (lowered == "epoch_s") return cast_kind::epoch_s;
    return std::nullopt;
}

std::string_view rounding_function_name(rounding_mode mode) noexcept
{
    switch (mode) {
    case rounding_mode::floor: return "floor";
    case rounding_mode::ceil: return "ceil";
    default: return "round";
    }
}

std::string_view rounding_mode_word(rounding_mode mode) noexcept
{
    switch (mode) {
    case rounding_mode::nearest:
    case rounding_mode::floor:
    case rounding_mode::ceil: return "";
    case rounding_mode::inward: return "inward";
    default: return "outward";
    }
}

} // namespace zdr::query
