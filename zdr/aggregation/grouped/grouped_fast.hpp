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
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/grouped/record_store.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/serialization/null_values.hpp"

namespace zdr::aggregation::grouped_fast {

using kernels::wrapping_add;

struct count_step {
    template <typename T>
    using payload = count_state;
    // Finished values: the kinds of this step that finish as a plain value
    // of the output storage O, and that value.
    template <typename T, typename O>
    static bool finishes(zdr::aggregation_type kind) noexcept
    {
        return kind == zdr::aggregation_type::count && std::is_same_v<O, std::int64_t>;
    }
    template <typename T, typename O>
    static O finish(zdr::aggregation_type, const count_state& s) noexcept
    {
        if constexpr (!std::is_same_v<O, std::int64_t>)
            return O{}; // never asked: finishes() is false
        else
            return s.count;
    }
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
    template <typename T, typename O>
    static bool finishes(zdr::aggregation_type kind) noexcept
    {
        return (kind == zdr::aggregation_type::sum || kind == zdr::aggregation_type::arithmetic_mean) &&
               std::is_same_v<O, T>;
    }
    // As finalize: the mean's count read unsigned, the int64 mean truncated
    // toward zero in 128 bits.
    template <typename T, typename O>
    static O finish(zdr::aggregation_type kind, const payload<T>& s) noexcept
    {
        const bool mean = kind == zdr::aggregation_type::arithmetic_mean;
        if constexpr (!std::is_same_v<O, T>) {
            return O{}; // never asked: finishes() is false
        } else if constexpr (kernels::is_int64<T>) {
            if (s.count == 0) return zdr::int64_null;
            if (!mean) return s.int_value;
            return static_cast<std::int64_t>(static_cast<__int128>(s.int_value) /
                                             static_cast<__int128>(static_cast<std::uint64_t>(s.count)));
        } else {
            if (s.count == 0) return std::numeric_limits<double>::quiet_NaN();
            return mean ? s.value / static_cast<double>(static_cast<std::uint64_t>(s.count)) : s.value;
        }
    }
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
    // A replacing row's timestamp is read: see fast_store::update.
    static constexpr bool reads_times = true;
    template <typename T, typename O>
    static bool finishes(zdr::aggregation_type kind) noexcept
    {
        return kind == (Largest ? zdr::aggregation_type::max : zdr::aggregation_type::min) && std::is_same_v<O, T>;
    }
    template <typename T, typename O>
    static O finish(zdr::aggregation_type, const data_point<T>& s) noexcept
    {
        if constexpr (!std::is_same_v<O, T>)
            return O{}; // never asked: finishes() is false
        else
            return s.count == 0 ? zdr::null_storage_value<T>() : s.value;
    }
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

// Whether Step reads the timestamp of a row (only where the row replaces
// the state's value).
template <typename Step>
concept reads_row_times = requires
{
    requires Step::reads_times;
};

template <typename T, typename Step>
class fast_store final : public record_store<T, typename Step::template payload<T>> {
    using base = record_store<T, typename Step::template payload<T>>;
    using base::prepare_run;
    using base::states_;

public:
    using payload = typename Step::template payload<T>;

    explicit fast_store(std::size_t code) : base{code} {}

    using base::update;

    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const T> values) override
    {
        prepare_run(groups, timestamps.size(), values.size());
        const std::size_t n = groups.size();
        // The timestamps (16 bytes a row) are read only at the rows that
        // replace a value, a few in a hundred: too sparse for the hardware
        // to stream them, so each such read would wait for memory. Fetched
        // ahead a cache line at a time instead.
        const zdr::timespec* const times = timestamps.data();
        const auto fetch_times = [times, n](std::size_t i) noexcept {
            if constexpr (reads_row_times<Step>) {
                constexpr std::size_t ahead = 64;
                if ((i & 3) == 0 && i + ahead < n) __builtin_prefetch(times + i + ahead);
            }
        };
        // Many groups: their states are spread over more memory than the
        // caches hold, so the state of a row some rows ahead is fetched
        // while this one is folded.
        if (states_.size() * sizeof(payload) > (std::size_t{1} << 20)) {
            update_fetching_states(groups, timestamps, values, fetch_times);
            return;
        }
        // Few groups: the state of the current group is kept apart while
        // rows of that group follow each other (time-ordered rows grouped by
        // time come in long runs), so a run is not one chain of stores and
        // loads of the same record.
        if (n == 0) return;
        // Rows whose groups change at nearly every row (a symbol key) gain
        // nothing from the held state: they update the records in place.
        if (groups_change_often(groups)) {
            update_in_place(groups, timestamps, values, fetch_times);
            return;
        }
        update_holding_state(groups, timestamps, values, fetch_times);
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

    [[nodiscard]] bool finish_into(std::uint8_t kind, std::span<std::int64_t> out) const override
    {
        return finish_all(kind, out);
    }
    [[nodiscard]] bool finish_into(std::uint8_t kind, std::span<double> out) const override
    {
        return finish_all(kind, out);
    }

    // The records themselves, for extraction loops that read them directly.
    [[nodiscard]] std::span<const payload> records() const noexcept { return states_; }

    // The records for a pass that folds a run into several stores at once
    // (fused_fold.cpp), with room made for the run's groups as update makes
    // it and the same refusal of short spans.
    [[nodiscard]] payload* records_for_run(std::span<const group_index> groups, std::size_t timestamps,
                                           std::size_t values)
    {
        prepare_run(groups, timestamps, values);
        return states_.data();
    }

private:
    // Whether the groups of the first rows change at most rows.
    [[nodiscard]] static bool groups_change_often(std::span<const group_index> groups) noexcept
    {
        const std::size_t n = groups.size();
        std::size_t repeats = 0;
        const std::size_t probe = n < 64 ? n : 64;
        for (std::size_t i = 1; i < probe; ++i) repeats += groups[i] == groups[i - 1] ? 1 : 0;
        return repeats * 2 < probe;
    }

    // Each row into its group's record, the record of a row some rows ahead
    // fetched first.
    template <typename Fetch>
    void update_fetching_states(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                                std::span<const T> values, const Fetch& fetch_times)
    {
        payload* const states = states_.data();
        const std::size_t n = groups.size();
        constexpr std::size_t ahead = 24;
        const std::size_t lead = n > ahead ? n - ahead : 0;
        std::size_t i = 0;
        for (; i < lead; ++i) {
            __builtin_prefetch(&states[groups[i + ahead]], 1);
            fetch_times(i);
            const T v = values[i];
            if (is_null_value(v)) continue;
            Step::step(states[groups[i]], timestamps[i], v);
        }
        for (; i < n; ++i) {
            const T v = values[i];
            if (!is_null_value(v)) Step::step(states[groups[i]], timestamps[i], v);
        }
    }

    // Each row into its group's record.
    template <typename Fetch>
    void update_in_place(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                         std::span<const T> values, const Fetch& fetch_times)
    {
        payload* const states = states_.data();
        const std::size_t n = groups.size();
        for (std::size_t i = 0; i < n; ++i) {
            fetch_times(i);
            const T v = values[i];
            if (!is_null_value(v)) Step::step(states[groups[i]], timestamps[i], v);
        }
    }

    // The rows of a run of one group folded into a state held apart, stored
    // back when the group changes. `groups` is not empty.
    template <typename Fetch>
    void update_holding_state(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                              std::span<const T> values, const Fetch& fetch_times)
    {
        payload* const states = states_.data();
        const std::size_t n = groups.size();
        group_index current = groups[0];
        payload held = states[current];
        for (std::size_t i = 0; i < n; ++i) {
            fetch_times(i);
            const group_index g = groups[i];
            if (g != current) {
                states[current] = held;
                current = g;
                held = states[g];
            }
            const T v = values[i];
            if (is_null_value(v)) continue;
            Step::step(held, timestamps[i], v);
        }
        states[current] = held;
    }

    template <typename O>
    bool finish_all(std::uint8_t code, std::span<O> out) const
    {
        const auto kind = static_cast<zdr::aggregation_type>(code);
        if (!Step::template finishes<T, O>(kind)) return false;
        const payload empty{};
        for (std::size_t g = 0; g < out.size(); ++g)
            out[g] = Step::template finish<T, O>(kind, g < states_.size() ? states_[g] : empty);
        return true;
    }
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
