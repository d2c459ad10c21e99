#include "zdr/aggregation/grouped/fused_fold.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "zdr/aggregation/grouped/grouped_fast.hpp"

namespace zdr::aggregation {

namespace fused_fold_detail {

namespace f = grouped_fast;
using kernels::wrapping_add;
using kernels::wrapping_sub;

template <typename T>
using sum_payload = typename f::sum_step::template payload<T>;

// The stores of one pass: their records and the values (and, for min and
// max, the row times) each reads.
template <typename T>
struct lanes {
    count_state* count = nullptr;
    const T* count_values = nullptr;
    // Where a count reads its sibling's counts: 0 and 1 the sums, 2 the
    // minimum, 3 the maximum.
    int count_from = -1;
    sum_payload<T>* sums[2] = {nullptr, nullptr};
    const T* sum_values[2] = {nullptr, nullptr};
    data_point<T>* min = nullptr;
    const T* min_values = nullptr;
    const zdr::timespec* min_times = nullptr;
    data_point<T>* max = nullptr;
    const T* max_values = nullptr;
    const zdr::timespec* max_times = nullptr;
};

template <typename T>
std::int64_t sibling_count(int from, const sum_payload<T>& s0, const sum_payload<T>& s1, const data_point<T>& lo,
                           const data_point<T>& hi) noexcept
{
    switch (from) {
    case 0: return s0.count;
    case 1: return s1.count;
    case 2: return lo.count;
    default: return hi.count;
    }
}

// C: no count (0), a count of its own rows (1), a count read from a
// sibling (2); S sums; a minimum and a maximum or not. Each run of rows of
// one group is folded with every store's state held apart, so that the
// stores' chains overlap from row to row.
template <typename T, std::size_t C, std::size_t S, bool Min, bool Max>
void fold_runs(std::span<const group_index> groups, const lanes<T>& l)
{
    const std::size_t n = groups.size();
    const group_index* const gs = groups.data();
    // The row times are read only at rows that replace a minimum or a
    // maximum: fetched ahead a cache line at a time (see fast_store).
    const zdr::timespec* const fetch = Min ? l.min_times : l.max_times;
    const zdr::timespec unused_time{};
    std::size_t i = 0;
    while (i < n) {
        const group_index g = gs[i];
        std::size_t j = i + 1;
        while (j < n && gs[j] == g) ++j;
        count_state c{};
        sum_payload<T> s0{}, s1{};
        data_point<T> lo{}, hi{};
        if constexpr (C != 0) c = l.count[g];
        if constexpr (S >= 1) s0 = l.sums[0][g];
        if constexpr (S >= 2) s1 = l.sums[1][g];
        if constexpr (Min) lo = l.min[g];
        if constexpr (Max) hi = l.max[g];
        std::int64_t before = 0;
        if constexpr (C == 2) before = sibling_count<T>(l.count_from, s0, s1, lo, hi);
        for (std::size_t r = i; r < j; ++r) {
            if constexpr (Min || Max) {
                constexpr std::size_t ahead = 64;
                if ((r & 3) == 0 && r + ahead < n) __builtin_prefetch(fetch + r + ahead);
            }
            if constexpr (C == 1) {
                const T v = l.count_values[r];
                if (!is_null_value(v)) f::count_step::step(c, unused_time, v);
            }
            if constexpr (S >= 1) {
                const T v = l.sum_values[0][r];
                if (!is_null_value(v)) f::sum_step::step(s0, unused_time, v);
            }
            if constexpr (S >= 2) {
                const T v = l.sum_values[1][r];
                if (!is_null_value(v)) f::sum_step::step(s1, unused_time, v);
            }
            if constexpr (Min) {
                const T v = l.min_values[r];
                if (!is_null_value(v)) f::extreme_step<false>::step(lo, l.min_times[r], v);
            }
            if constexpr (Max) {
                const T v = l.max_values[r];
                if (!is_null_value(v)) f::extreme_step<true>::step(hi, l.max_times[r], v);
            }
        }
        if constexpr (C == 2)
            c.count = wrapping_add(c.count, wrapping_sub(sibling_count<T>(l.count_from, s0, s1, lo, hi), before));
        if constexpr (C != 0) l.count[g] = c;
        if constexpr (S >= 1) l.sums[0][g] = s0;
        if constexpr (S >= 2) l.sums[1][g] = s1;
        if constexpr (Min) l.min[g] = lo;
        if constexpr (Max) l.max[g] = hi;
        i = j;
    }
}

// f.template operator()<v>() for v below Count.
template <std::size_t Count, typename F>
void choose(std::size_t v, F&& f)
{
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((v == I ? (f.template operator()<I>(), 0) : 0), ...);
    }(std::make_index_sequence<Count>{});
}

// Records larger than this leave the caches between a group's runs: each
// store's own update fetches them ahead instead.
constexpr std::size_t cached_records = std::size_t{1} << 20;

template <typename T>
std::size_t fold_all(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                     std::span<std::uint8_t> folded)
{
    if (folded.size() < inputs.size()) throw std::invalid_argument{"fused fold: one flag per input is needed"};
    const std::size_t n = groups.size();
    if (n == 0 || inputs.size() < 2) return 0;
    // Groups that change at nearly every row gain nothing from held states.
    std::size_t repeats = 0;
    const std::size_t probe = std::min<std::size_t>(n, 64);
    for (std::size_t i = 1; i < probe; ++i) repeats += groups[i] == groups[i - 1] ? 1 : 0;
    if (repeats * 2 < probe) return 0;

    using count_store = f::fast_store<T, f::count_step>;
    using sum_store = f::fast_store<T, f::sum_step>;
    using min_store = f::fast_store<T, f::extreme_step<false>>;
    using max_store = f::fast_store<T, f::extreme_step<true>>;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t count = none, min = none, max = none;
    std::size_t sums[2] = {none, none};
    std::size_t picked = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const fused_input<T>& in = inputs[k];
        if (in.store == nullptr || folded[k] != 0) continue;
        // A short span: the store's own update refuses it.
        if (in.timestamps.size() < n || in.values.size() < n) continue;
        const auto seen = [&](std::size_t other) { return other != none && inputs[other].store == in.store; };
        if (seen(count) || seen(sums[0]) || seen(sums[1]) || seen(min) || seen(max)) continue;
        std::size_t* slot = nullptr;
        if (dynamic_cast<count_store*>(in.store) != nullptr)
            slot = &count;
        else if (dynamic_cast<sum_store*>(in.store) != nullptr)
            slot = sums[0] == none ? &sums[0] : &sums[1];
        else if (dynamic_cast<min_store*>(in.store) != nullptr)
            slot = &min;
        else if (dynamic_cast<max_store*>(in.store) != nullptr)
            slot = &max;
        if (slot == nullptr || *slot != none) continue;
        *slot = k;
        ++picked;
    }
    if (picked < 2) return 0;

    lanes<T> l;
    std::size_t bytes = 0;
    const auto records = [&]<typename Store>(std::size_t k, Store*) {
        auto* store = static_cast<Store*>(inputs[k].store);
        auto* out = store->records_for_run(groups, inputs[k].timestamps.size(), inputs[k].values.size());
        bytes = std::max(bytes, store->size() * sizeof(*out));
        return out;
    };
    if (count != none) {
        l.count = records(count, static_cast<count_store*>(nullptr));
        l.count_values = inputs[count].values.data();
    }
    std::size_t sum_count = 0;
    for (const std::size_t k : sums) {
        if (k == none) continue;
        l.sums[sum_count] = records(k, static_cast<sum_store*>(nullptr));
        l.sum_values[sum_count++] = inputs[k].values.data();
    }
    if (min != none) {
        l.min = records(min, static_cast<min_store*>(nullptr));
        l.min_values = inputs[min].values.data();
        l.min_times = inputs[min].timestamps.data();
    }
    if (max != none) {
        l.max = records(max, static_cast<max_store*>(nullptr));
        l.max_values = inputs[max].values.data();
        l.max_times = inputs[max].timestamps.data();
    }
    // Room was made as the stores' own updates make it; the rows are theirs
    // to fold when the records outgrow the caches.
    if (bytes > cached_records) return 0;

    std::size_t count_mode = count == none ? 0 : 1;
    if (count != none) {
        const T* v = l.count_values;
        for (int from = 0; from < 4 && count_mode == 1; ++from) {
            const T* sibling = from < 2 ? l.sum_values[from] : from == 2 ? l.min_values : l.max_values;
            if (sibling == v) {
                l.count_from = from;
                count_mode = 2;
            }
        }
    }
    choose<3>(count_mode, [&]<std::size_t C>() {
        choose<3>(sum_count, [&]<std::size_t S>() {
            choose<2>(min != none ? 1 : 0, [&]<std::size_t N>() {
                choose<2>(max != none ? 1 : 0, [&]<std::size_t X>() { fold_runs<T, C, S, N != 0, X != 0>(groups, l); });
            });
        });
    });
    for (const std::size_t k : {count, sums[0], sums[1], min, max})
        if (k != none) folded[k] = 1;
    return picked;
}

} // namespace fused_fold_detail

std::size_t fold_together(std::span<const group_index> groups, std::span<const fused_input<double>> inputs,
                          std::span<std::uint8_t> folded)
{
    return fused_fold_detail::fold_all(groups, inputs, folded);
}

std::size_t fold_together(std::span<const group_index> groups, std::span<const fused_input<std::int64_t>> inputs,
                          std::span<std::uint8_t> folded)
{
    return fused_fold_detail::fold_all(groups, inputs, folded);
}

} // namespace zdr::aggregation
