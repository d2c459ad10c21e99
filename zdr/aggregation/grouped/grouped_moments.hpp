// Grouped moments (the variances and deviations, skewness, kurtosis) kept
// stable: each group sums the powers of its values' distances from the
// group's first value, not of the values themselves. Prices near 60000 that
// move by cents then sum to numbers near the cents, and the variance, third
// and fourth central moments computed from them keep their digits, where
// raw sums of x^2 .. x^4 (about 3.6e9 .. 1.3e19) leave only rounding.
//
// finish_into computes the kinds' values from the shifted sums. state() and
// take() give the raw power sums the partial result carries (for merging
// with other states), expanded from the shifted ones.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "zdr/aggregation/grouped/record_store.hpp"
#include "zdr/aggregation/kernels/moments.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::aggregation::grouped_moments {

using kernels::wrapping_add;

template <std::size_t N>
struct shifted_sums {
    std::int64_t count = 0;
    double shift = 0.0;
    std::array<double, N> sums{}; // of d, d^2, ... d^N, d = x - shift
};

// Central moments of one group: mean, m2, m3, m4 (divided by n), from the
// shifted sums. A tiny negative m2 left by rounding reads 0.
template <std::size_t N>
struct central {
    double n = 0;
    double mean = 0;
    double m2 = 0;
    double m3 = 0;
    double m4 = 0;
    double raw2 = 0; // mean of the squared distances, the scale of m2's rounding
};

template <std::size_t N>
[[nodiscard]] central<N> central_of(const shifted_sums<N>& s) noexcept
{
    central<N> c;
    c.n = static_cast<double>(static_cast<std::uint64_t>(s.count));
    const double d = s.sums[0] / c.n;
    const double a2 = s.sums[1] / c.n;
    c.mean = s.shift + d;
    c.raw2 = a2;
    c.m2 = a2 - d * d;
    if (c.m2 < 0.0) c.m2 = 0.0;
    if constexpr (N >= 3) {
        const double a3 = s.sums[2] / c.n;
        c.m3 = a3 - 3.0 * d * a2 + 2.0 * d * d * d;
    }
    if constexpr (N >= 4) {
        const double a3 = s.sums[2] / c.n;
        const double a4 = s.sums[3] / c.n;
        c.m4 = a4 - 4.0 * d * a3 + 6.0 * d * d * a2 - 3.0 * d * d * d * d;
    }
    return c;
}

// Whether m2 is a spread rather than rounding: above a relative bound of
// the squares it came from (the threshold follows the data's scale).
template <std::size_t N>
[[nodiscard]] bool has_spread(const central<N>& c) noexcept
{
    return c.m2 > 1e-12 * c.raw2 || std::isnan(c.m2);
}

template <typename T, std::size_t N>
class moment_store final : public record_store<T, shifted_sums<N>> {
    using base = record_store<T, shifted_sums<N>>;
    using base::prepare_run;
    using base::states_;

public:
    using payload = shifted_sums<N>;

    explicit moment_store(std::size_t code) : base{code} {}

    using base::update;

    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const T> values) override
    {
        prepare_run(groups, timestamps.size(), values.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const T v = values[i];
            if (is_null_value(v)) continue;
            payload& s = states_[groups[i]];
            const double x = static_cast<double>(v);
            if (s.count == 0) s.shift = x;
            const double d = x - s.shift;
            double p = d;
            for (std::size_t k = 0; k < N; ++k) {
                s.sums[k] = s.sums[k] + p;
                p = p * d;
            }
            s.count = wrapping_add(s.count, 1);
        }
    }

    [[nodiscard]] partial_result state(std::size_t g) const override
    {
        if (g >= states_.size() || states_[g].count == 0) return {};
        return partial_result{std::in_place_index<kernels::power_sums_alternative<N>>, raw_of(states_[g])};
    }
    [[nodiscard]] partial_result take(std::size_t g) override
    {
        partial_result out = state(g);
        if (g < states_.size()) states_[g] = payload{};
        return out;
    }

    [[nodiscard]] bool finish_into(std::uint8_t code, std::span<double> out) const override
    {
        const auto kind = static_cast<zdr::aggregation_type>(code);
        if (!kind_of_store(kind)) return false;
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t g = 0; g < out.size(); ++g) {
            const payload empty{};
            const payload& s = g < states_.size() ? states_[g] : empty;
            // No rows: no value; one row: no spread (kurtosis -3, as finalize).
            if (static_cast<std::uint64_t>(s.count) < 2) {
                out[g] = kind == zdr::aggregation_type::kurtosis && s.count == 1 ? -3.0 : nan;
                continue;
            }
            const central<N> c = central_of(s);
            switch (kind) {
            case zdr::aggregation_type::sample_variance: out[g] = c.m2 * c.n / (c.n - 1.0); break;
            case zdr::aggregation_type::sample_stddev: out[g] = std::sqrt(c.m2 * c.n / (c.n - 1.0)); break;
            case zdr::aggregation_type::population_variance: out[g] = c.m2; break;
            case zdr::aggregation_type::population_stddev: out[g] = std::sqrt(c.m2); break;
            case zdr::aggregation_type::skewness: out[g] = has_spread(c) ? c.m3 / std::pow(c.m2, 1.5) : nan; break;
            default: out[g] = (has_spread(c) ? c.m4 / (c.m2 * c.m2) : 0.0) - 3.0; break;
            }
        }
        return true;
    }

private:
    static bool kind_of_store(zdr::aggregation_type kind) noexcept
    {
        using at = zdr::aggregation_type;
        if constexpr (N == 2)
            return kind == at::sample_variance || kind == at::sample_stddev || kind == at::population_variance ||
                   kind == at::population_stddev;
        else if constexpr (N == 3)
            return kind == at::skewness;
        else
            return kind == at::kurtosis;
    }

    // sum x^k = sum over j of C(k, j) c^(k-j) sum d^j, with sum d^0 = n.
    static power_sums<N> raw_of(const payload& s) noexcept
    {
        power_sums<N> raw;
        raw.count = s.count;
        const double n = static_cast<double>(static_cast<std::uint64_t>(s.count));
        const double c = s.shift;
        const std::array<double, 5> d{n, s.sums[0], s.sums[1], N >= 3 ? s.sums[2 < N ? 2 : 0] : 0.0,
                                      N >= 4 ? s.sums[3 < N ? 3 : 0] : 0.0};
        constexpr double binomial[5][5] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}};
        for (std::size_t k = 1; k <= N; ++k) {
            double total = 0.0;
            for (std::size_t j = 0; j <= k; ++j) total += binomial[k][j] * std::pow(c, double(k - j)) * d[j];
            raw.sums[k - 1] = total;
        }
        return raw;
    }
};

} // namespace zdr::aggregation::grouped_moments

namespace zdr::aggregation {

// The stable moment store of `code` over T, or null for the other codes.
template <typename T>
[[nodiscard]] std::unique_ptr<grouped_states> make_moment_grouped_states(std::size_t code)
{
    namespace m = grouped_moments;
    switch (static_cast<aggregation_kernel>(code)) {
    case aggregation_kernel::variance: return std::make_unique<m::moment_store<T, 2>>(code);
    case aggregation_kernel::skewness: return std::make_unique<m::moment_store<T, 3>>(code);
    case aggregation_kernel::kurtosis: return std::make_unique<m::moment_store<T, 4>>(code);
    default: return nullptr;
    }
}

} // namespace zdr::aggregation
