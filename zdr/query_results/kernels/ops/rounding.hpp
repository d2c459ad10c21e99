// Rounding to a number of decimal digits, one record per mode and form of
// the digit count (zero, positive, negative), over int64 and double values
// (an int64 is rounded to a double first). A record is built from its
// parameters (ops/rounding_parameters.hpp), computed once per call.
//
//   digits 0    I(R(x))                       int64
//   digits > 0  R(x * scale) * inverse        double
//   digits < 0  I(R(x * scale)) * step        int64, the product wrapping
//
// R is the mode's rounding to an integral double: round (halves away from
// zero), floor, ceil, inward (toward zero), outward (away from zero; -0.0
// is not below zero). I converts an integral double to int64, giving 0 for
// an infinity or a value outside the int64 range (a double-to-int64
// conversion of those would be undefined). The way back is a
// multiplication, never a division, so a power and a division are
// computed once per call, not per row.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/ops/rounding_parameters.hpp"

namespace zdr::query::ops {

enum class rounding_direction : std::uint8_t { round, floor, ceil, inward, outward };

// The stem of each record's entry names.
template <rounding_direction Direction, typename Parameters>
inline constexpr std::string_view rounding_name{};

template <rounding_direction Direction, typename Parameters>
struct rounding {
    using tag = Parameters;
    static constexpr std::string_view name = rounding_name<Direction, Parameters>;
    static constexpr std::string_view printed = Direction == rounding_direction::floor  ? "floor"
                                                : Direction == rounding_direction::ceil ? "ceil"
                                                                                        : "round";
    static constexpr result_rule rule = std::is_same_v<Parameters, rounding_positive_digits>
                                            ? result_rule::rounding_to_double
                                            : result_rule::rounding_to_int64;

    explicit rounding(const Parameters& p) noexcept : parameters{p} {}

    [[nodiscard]] static double integral(double y) noexcept
    {
        if constexpr (Direction == rounding_direction::round) return std::round(y);
        if constexpr (Direction == rounding_direction::floor) return std::floor(y);
        if constexpr (Direction == rounding_direction::ceil) return std::ceil(y);
        if constexpr (Direction == rounding_direction::inward) return y < 0 ? std::ceil(y) : std::floor(y);
        if constexpr (Direction == rounding_direction::outward) return y < 0 ? std::floor(y) : std::ceil(y);
    }

    // An integral double (or an infinity) as int64; 0 outside the range.
    [[nodiscard]] static std::int64_t to_int64(double integral_value) noexcept
    {
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!(integral_value >= -limit && integral_value < limit)) return 0;
        return static_cast<std::int64_t>(integral_value);
    }

    [[nodiscard]] auto apply(double x) const noexcept
    {
        if constexpr (std::is_same_v<Parameters, rounding_zero_digits>)
            return to_int64(integral(x));
        else if constexpr (std::is_same_v<Parameters, rounding_positive_digits>)
            return integral(x * parameters.scale) * parameters.inverse;
        else
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(to_int64(integral(x * parameters.scale))) *
                                             static_cast<std::uint64_t>(parameters.step));
    }
    [[nodiscard]] auto apply(std::int64_t x) const noexcept { return apply(static_cast<double>(x)); }

    Parameters parameters;
};

#define ZDR_QUERY_ROUNDING_RECORDS(direction)                                                                          \
    template <>                                                                                                        \
    inline constexpr std::string_view rounding_name<rounding_direction::direction, rounding_zero_digits> =             \
        "rounding_" #direction "_digits0";                                                                             \
    template <>                                                                                                        \
    inline constexpr std::string_view rounding_name<rounding_direction::direction, rounding_positive_digits> =         \
        "rounding_" #direction "_posdigits";                                                                           \
    template <>                                                                                                        \
    inline constexpr std::string_view rounding_name<rounding_direction::direction, rounding_negative_digits> =         \
        "rounding_" #direction "_negdigits";                                                                           \
    using rounding_##direction##_digits0 = rounding<rounding_direction::direction, rounding_zero_digits>;              \
    using rounding_##direction##_posdigits = rounding<rounding_direction::direction, rounding_positive_digits>;        \
    using rounding_##direction##_negdigits = rounding<rounding_direction::direction, rounding_negative_digits>;

ZDR_QUERY_ROUNDING_RECORDS(round)
ZDR_QUERY_ROUNDING_RECORDS(floor)
ZDR_QUERY_ROUNDING_RECORDS(ceil)
ZDR_QUERY_ROUNDING_RECORDS(inward)
ZDR_QUERY_ROUNDING_RECORDS(outward)

#undef ZDR_QUERY_ROUNDING_RECORDS

} // namespace zdr::query::ops
