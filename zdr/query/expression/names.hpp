// Texts of the small codes that expression payloads carry (aggregation kinds,
// transformation kinds, cast kinds, rounding modes) and the enumerator name
// tables of the SELECT grammar's ASOF join kinds and INTERPOLATE clause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

// "first", "count", "min.$timestamp", ...; "" for 21 (none, a plain column);
// "unknown" for codes without a name (23-28, 35-37, above 51).
[[nodiscard]] std::string_view aggregation_text(aggregation_code code) noexcept;
[[nodiscard]] std::string aggregation_type_to_string(aggregation_code code);

// The code of a function name, compared after ASCII lower-casing; none for
// names that are not aggregations (the empty name included).
[[nodiscard]] std::optional<aggregation_code> aggregation_from_name(std::string_view name);

// The aggregation a function call of a value expression names, compared
// after ASCII lower-casing: the names and aliases of the kinds their rows
// mark as called (aggregation_call_names: "avg" and "abs_energy" as second
// names of arithmetic_mean and sum_of_squares, and without the kinds that
// are functions of their own there or only estimation methods: covariance,
// correlation, slope, time_weighted_avg, histogram, qdigest, tdigest), the
// names the aggregated-table grammar knows. row_number is known; callers
// decide where it is allowed.
[[nodiscard]] std::optional<aggregation_code> aggregation_type_from_name(std::string_view name);

// ASCII lower case; other bytes, 0x80-0xFF included, unchanged.
[[nodiscard]] std::string to_lower_string(std::string_view text);

// "double"/"float" 0, "blob"/"binary" 1, "int64"/"bigint" 2, "timestamp" 3,
// "string" 4, "symbol" 5; any letter case.
[[nodiscard]] std::optional<zdr::kernel::column_type> column_type_from_name(std::string_view name);

// "nearest" 0, "lower" 1, "upper" 2, "inward" 3, "outward" 4; any letter case.
[[nodiscard]] std::optional<rounding_mode> rounding_mode_from_name(std::string_view name);

// "histogram", "qdigest", "tdigest" (the aggregation codes 43 to 45).
[[nodiscard]] std::optional<aggregation_code> quantile_method_from_name(std::string_view name);

// "moving_average"/"ma" 1, "cumulative_sum"/"cumsum" 2, "moving_sum" 3,
// "moving_min" 4, "moving_max" 5, "cumulative_product"/"cumprod" 6,
// "exponential_moving_average"/"ema" 7, "macd" 8, "rsi" 9.
[[nodiscard]] std::optional<transformation_kind> transformation_kind_from_name(std::string_view name);

// "moving_average" ... "rsi"; "" for none, "unknown" from 10 on.
[[nodiscard]] std::string_view transformation_kind_name(transformation_kind kind) noexcept;

// "EPOCH_NS", "EPOCH_US", "EPOCH_MS", "EPOCH_S"; "unknown cast" otherwise.
[[nodiscard]] std::string_view cast_kind_name(cast_kind kind) noexcept;

// "epoch_ns" 1 ... "epoch_s" 4, any letter case.
[[nodiscard]] std::optional<cast_kind> cast_kind_from_name(std::string_view name);

// "floor" (1), "ceil" (2), "round" (every other mode).
[[nodiscard]] std::string_view rounding_function_name(rounding_mode mode) noexcept;
// "" for 0, 1, 2; "inward" for 3; "outward" for every other value.
[[nodiscard]] std::string_view rounding_mode_word(rounding_mode mode) noexcept;

// A code printed through its name, honouring string format options:
// fmt::format("{:>8}", aggregation_name{zdr::aggregation_type::count}) is "   count".
struct aggregation_name {
    aggregation_code code;
};

// ---- enumerator tables of the SELECT grammar ------------------------------

enum class join_type : std::uint8_t {
    inner = 0,
    asof_left = 4,
    asof_right = 5,
    asof_full = 6,
    asof_time_ranges = 7, // ASOF JOIN RANGE(...): no table on the right, no keyword
};

enum class interpolation_type : std::int32_t {
    constant = 0,
    linear = 1,
    logarithmic = 2,
    cubic = 3,
    barycentric = 4,
};

enum class interpolation_direction : std::int32_t {
    none = 0,
    forward = 1,
    backward = 2,
    both = 3,
};

// In the order the grammar lists them (not numeric order). Inline variables,
// so a keyword table built during static initialisation after including this
// header sees them made.
inline const std::vector<std::pair<std::string, join_type>> join_type_names{
    {"LEFT", join_type::asof_left},
    {"RIGHT", join_type::asof_right},
    {"FULL", join_type::asof_full},
};

inline const std::vector<std::pair<std::string, interpolation_type>> interpolation_type_names{
    {"CONSTANT", interpolation_type::constant},
    {"LINEAR", interpolation_type::linear},
    {"CUBIC", interpolation_type::cubic},
    {"BARYCENTRIC", interpolation_type::barycentric},
    {"LOGARITHMIC", interpolation_type::logarithmic},
};

inline const std::vector<std::pair<std::string, interpolation_direction>> interpolation_direction_names{
    {"FORWARD", interpolation_direction::forward},
    {"BACKWARD", interpolation_direction::backward},
    {"BOTH", interpolation_direction::both},
    {"NONE", interpolation_direction::none},
};

} // namespace zdr::query

template <>
struct fmt::formatter<zdr::query::aggregation_name> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(zdr::query::aggregation_name value, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(zdr::query::aggregation_text(value.code), context);
    }
};

template <>
struct fmt::formatter<zdr::query::transformation_kind> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(zdr::query::transformation_kind value, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(zdr::query::transformation_kind_name(value), context);
    }
};
