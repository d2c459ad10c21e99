// Rounding to a number of decimal digits, one record per mode and form of
// the digit count (zero, positive, negative): not written yet; every storage
// is refused. The zero and negative forms give int64, the positive form
// double (result_rules.hpp). A record is built from its parameters
// (ops/rounding_parameters.hpp), which its kernels will read.
#pragma once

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
