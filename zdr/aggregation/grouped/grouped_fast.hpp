// Row-at-a-time grouped loops for the kernels that GROUP BY runs most
// (count, sum and the means over it, min, max) over int64 and double
// columns. Each folds a row exactly as its kernel of kernels/ does (a sum
// whose running double is NaN takes the next row's value; ties keep the
// earlier row), with no run detection, no kernel object and no branch on
// the kind in the loop: a group's state is a plain record indexed by the
// group of the row, its count 0 while no row arrived.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::aggregation::grouped_fast {

using kernels::wrapping_add;

struct count_step {
    template <typename T>
    using payload = count_state;
    template <typename T>
    static constexpr std::size_t alternative = alt::count;
    template <typename T>
    static void step(count_state& s, const zdr::timespec&, T) noexcept
    {
        s.count = wrapping_add(s.count, 1);
    }
};

struct sum_step {
    template <typename T>
    using payload = std::conditional_t<kernels::is_int64<T>, count_double_int64, count_value<double>>;
    template <typename T>
    static constexpr std::size_t alternative = kernels::is_int64<T> ? alt::count_double_int64 : alt::count_double;
    static void step(count_value<double>& s, const zdr::timespec&, double v) noexcept
    {
        s.value = (s.count == 0 || std::isnan(s.value)) ? v : s.value + v;
        s.count = wrapping_add(s.count, 1);
    }
    static void step(count_double_int64& s, const zdr::timespec&, std::int64_t v) noexcept
    {
        const double x = static_cast<double>(v);
        if (s.count == 0 || std::isnan(s.value)) {
            s.value = x;
            s.int_value = v;
        } else {
            s.value = s.value + x;
            s.int_value = wrapping_add(s.int_value, v);
        }
        s.count = wrapping_add(s.count, 1);
    }
};

template <bool Largest>
struct extreme_step {
    template <typename T>
    using payload = data_point<T>;
    template <typename T>
    static constexpr std::size_t alternative = kernels::by_type<T>(alt::int64_point, alt::double_point);
    template <typename T>
    static void step(data_point<T>& s, const zdr::timespec& t, T v) noexcept
    {
        const bool replaces = s.count == 0 || (Largest ? v > s.value : v < s.value);
        if (replaces) {
            s.timestamp = t;
            s.value = v;
        }
        s.count = wrapping_add(s.count, 1);
    }
};

template <typename T, typename Step>
class fast_store final : public grouped_states {
public:
    using payload = typename Step::template payload<T>;

    explicit fast_store(std::size_t code)
        : grouped_states{code, kernels::is_int64<T> ? aggregation::value_kind::int64
                                                    : aggregation::value_kind::double_value}
    {}

    using grouped_states::update;

    [[nodiscard]] std::size_t size() const noexcept override { return states_.size(); }
    void reserve_groups(std::size_t groups) override
    {
        if (groups > states_.size()) states_.resize(groups);
    }

    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const T> values) override
    {
        if (timestamps.size() < groups.size() || values.size() < groups.size())
            throw std::invalid_argument{"grouped update: fewer timestamps or values than rows"};
        group_index top = 0;
        for (const group_index g : groups) top = g > top ? g : top;
        if (!groups.empty()) reserve_groups(std::size_t{top} + 1);
        payload* const states = states_.data();
        const std::size_t n = groups.size();
        for (std::size_t i = 0; i < n; ++i) {
            const T v = values[i];
            if (is_null_value(v)) continue;
            Step::step(states[groups[i]], timestamps[i], v);
        }
    }

    [[nodiscard]] partial_result state(std::size_t g) const override
    {
        if (g >= states_.size() || states_[g].count == 0) return {};
        return partial_result{std::in_place_index<Step::template alternative<T>>, states_[g]};
    }
    [[nodiscard]] partial_result take(std::size_t g) override
    {
        partial_result out = state(g);
        if (g < states_.size()) states_[g] = payload{};
        return out;
    }

    // The records themselves, for extraction loops that read them directly.
    [[nodiscard]] std::span<const payload> records() const noexcept { return states_; }

private:
    std::vector<payload> states_;
};

} // namespace zdr::aggregation::grouped_fast

namespace zdr::aggregation {

// The fast store of `code` over T, or null when the code has none.
template <typename T>
[[nodiscard]] std::unique_ptr<grouped_states> make_fast_grouped_states(std::size_t code)
{
    namespace f = grouped_fast;
    switch (static_cast<aggregation_kernel>(code)) {
    case aggregation_kernel::count: return std::make_unique<f::fast_store<T, f::count_step>>(code);
    case aggregation_kernel::sum: return std::make_unique<f::fast_store<T, f::sum_step>>(code);
    case aggregation_kernel::min: return std::make_unique<f::fast_store<T, f::extreme_step<false>>>(code);
    case aggregation_kernel::max: return std::make_unique<f::fast_store<T, f::extreme_step<true>>>(code);
    default: return nullptr;
    }
}

} // namespace zdr::aggregation
