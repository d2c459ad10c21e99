#include "zdr/aggregation/grouped/fused_fold.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zdr/aggregation/grouped/grouped_fast.hpp"

namespace zdr::aggregation {

namespace fused_fold_detail {

namespace f = grouped_fast;
using kernels::wrapping_add;

template <typename T>
using sum_payload = typename f::sum_step::template payload<T>;

// A run of rows of one group: rows [first, end) of the call.
struct run {
    group_index group;
    std::size_t first;
    std::size_t end;
};

// The stores of one pass over one value column: any number of counts, and
// at most one sum, one minimum and one maximum.
template <typename T>
struct lanes {
    const T* values = nullptr;
    const zdr::timespec* min_times = nullptr;
    const zdr::timespec* max_times = nullptr;
    std::vector<count_state*> counts;
    sum_payload<T>* sum = nullptr;
    data_point<T>* min = nullptr;
    data_point<T>* max = nullptr;
    // The sum of another column folded in the same loop, so that the two
    // sums' chains overlap.
    const T* other_values = nullptr;
    sum_payload<T>* other_sum = nullptr;
};

// An int64 sum after a row of the column: a null row adds -0.0 to the
// double, which leaves every value as it is (+0.0 + -0.0 is +0.0), and 0 to
// the exact sum, so that the loop does not branch on the nulls.
inline void add_row(count_double_int64& s, std::int64_t v, bool present) noexcept
{
    s.value = s.value + (present ? static_cast<double>(v) : -0.0);
    s.int_value = wrapping_add(s.int_value, present ? v : std::int64_t{0});
}

// Every run of rows over one column, its stores held apart while the run is
// folded. Rows are folded with the stores' own steps while a store has seen
// no row (its first row sets it); after that the loop folds each row without
// a branch on the counts, which grow by the run's rows present once it is
// done (see the loop for how nulls are told apart). A sum that was NaN, or
// turned NaN on the way (inf - inf), is folded again over the run from where
// it stood with its own step, which replaces a NaN by the next row. The
// count stores add the run's rows present.
template <typename T, bool Sum, bool Min, bool Max, bool Other>
void fold_column(std::span<const run> runs, std::size_t rows, const lanes<T>& l)
{
    const T* const values = l.values;
    const T* const other_values = l.other_values;
    const zdr::timespec* const fetch = Min ? l.min_times : l.max_times;
    const zdr::timespec unused_time{};
    for (const run& r : runs) {
        const group_index g = r.group;
        sum_payload<T> s{}, o{};
        data_point<T> lo{}, hi{};
        if constexpr (Sum) s = l.sum[g];
        if constexpr (Min) lo = l.min[g];
        if constexpr (Max) hi = l.max[g];
        if constexpr (Other) o = l.other_sum[g];
        std::int64_t present_rows = 0;
        // One row through the stores' own steps.
        const auto own = [&](std::size_t k) {
            const T v = values[k];
            if (is_null_value(v)) return;
            ++present_rows;
            if constexpr (Sum) f::sum_step::step(s, unused_time, v);
            if constexpr (Min) f::extreme_step<false>::step(lo, l.min_times[k], v);
            if constexpr (Max) f::extreme_step<true>::step(hi, l.max_times[k], v);
        };
        const auto own_other = [&](std::size_t k) {
            if (!is_null_value(other_values[k])) f::sum_step::step(o, unused_time, other_values[k]);
        };
        const auto unset = [&] { return (Sum && s.count == 0) || (Min && lo.count == 0) || (Max && hi.count == 0); };
        std::size_t i = r.first;
        while (i < r.end && unset()) own(i++);
        // The other sum's first row, and the rows up to where both loops
        // can start, through the own steps.
        std::size_t fast_first = i;
        if constexpr (Other) {
            std::size_t k = r.first;
            while (k < r.end && o.count == 0) own_other(k++);
            fast_first = std::max(i, k);
            while (k < fast_first) own_other(k++);
            while (i < fast_first) own(i++);
        }
        const sum_payload<T> sum_before = s, other_before = o;
        std::int64_t fast_rows = 0, other_rows = 0;
        // Doubles: no null test in the loop. A NaN (a null row) turns the
        // sum, or a probe sum beside the minimum and maximum, into NaN and
        // replaces no minimum or maximum; so when the sum ends up a number
        // every row was present, and otherwise the run's rows present are
        // counted again and its sum folded again with its own step (which
        // also settles a sum that was or turned NaN, inf - inf). Int64:
        // each row tested, a null row adding nothing.
        constexpr bool doubles = std::is_same_v<T, double>;
        double probe = 0.0;
        const auto row = [&](std::size_t k) {
            const T v = values[k];
            if constexpr (doubles) {
                if constexpr (Min) {
                    if (v < lo.value) {
                        lo.value = v;
                        lo.timestamp = l.min_times[k];
                    }
                }
                if constexpr (Max) {
                    if (v > hi.value) {
                        hi.value = v;
                        hi.timestamp = l.max_times[k];
                    }
                }
                if constexpr (Sum)
                    s.value = s.value + v;
                else
                    probe = probe + v;
                if constexpr (Other) o.value = o.value + other_values[k];
            } else {
                const bool present = !is_null_value(v);
                fast_rows += present ? 1 : 0;
                if constexpr (Min) {
                    if (present && v < lo.value) {
                        lo.value = v;
                        lo.timestamp = l.min_times[k];
                    }
                }
                if constexpr (Max) {
                    if (present && v > hi.value) {
                        hi.value = v;
                        hi.timestamp = l.max_times[k];
                    }
                }
                if constexpr (Sum) add_row(s, v, present);
                if constexpr (Other) {
                    const T w = other_values[k];
                    const bool there = !is_null_value(w);
                    other_rows += there ? 1 : 0;
                    add_row(o, w, there);
                }
            }
        };
        // Four rows at a time: one cache line of row times fetched ahead.
        for (; i + 4 <= r.end; i += 4) {
            if constexpr (Min || Max) {
                constexpr std::size_t ahead = 64;
                if (i + ahead < rows) __builtin_prefetch(fetch + i + ahead);
            }
            row(i);
            row(i + 1);
            row(i + 2);
            row(i + 3);
        }
        for (; i < r.end; ++i) row(i);
        bool sum_again = false;
        if constexpr (doubles) {
            if (std::isnan(Sum ? s.value : probe)) {
                for (std::size_t k = fast_first; k < r.end; ++k) fast_rows += is_null_value(values[k]) ? 0 : 1;
                sum_again = Sum;
            } else {
                fast_rows = static_cast<std::int64_t>(r.end - fast_first);
            }
        } else {
            sum_again = Sum && std::isnan(s.value);
        }
        if constexpr (Sum) {
            if (sum_again) {
                s = sum_before;
                for (std::size_t k = fast_first; k < r.end; ++k)
                    if (!is_null_value(values[k])) f::sum_step::step(s, unused_time, values[k]);
            } else {
                s.count = wrapping_add(s.count, fast_rows);
            }
        }
        if constexpr (Other) {
            if (std::isnan(o.value)) {
                o = other_before;
                for (std::size_t k = fast_first; k < r.end; ++k) own_other(k);
            } else {
                if constexpr (doubles) other_rows = static_cast<std::int64_t>(r.end - fast_first);
                o.count = wrapping_add(o.count, other_rows);
            }
            l.other_sum[g] = o;
        }
        if constexpr (Min) lo.count = wrapping_add(lo.count, fast_rows);
        if constexpr (Max) hi.count = wrapping_add(hi.count, fast_rows);
        present_rows += fast_rows;
        for (count_state* c : l.counts) c[g].count = wrapping_add(c[g].count, present_rows);
        if constexpr (Sum) l.sum[g] = s;
        if constexpr (Min) l.min[g] = lo;
        if constexpr (Max) l.max[g] = hi;
    }
}

// The end of the run of rows of groups[first]'s group that starts at
// `first`: eight groups compared at a time while they all match.
std::size_t run_end(std::span<const group_index> groups, std::size_t first) noexcept
{
    const group_index* const gs = groups.data();
    const std::size_t n = groups.size();
    const group_index g = gs[first];
    std::size_t j = first + 1;
#if defined(__SSE2__)
    const __m128i same = _mm_set1_epi32(static_cast<int>(g));
    while (j + 8 <= n) {
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gs + j)), same);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gs + j + 4)), same);
        if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xffff) break;
        j += 8;
    }
#endif
    while (j < n && gs[j] == g) ++j;
    return j;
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

enum class fused_kind : std::uint8_t { count, sum, min, max };
struct taken {
    std::size_t input;
    fused_kind k;
};

template <typename T>
using count_store = f::fast_store<T, f::count_step>;
template <typename T>
using sum_store = f::fast_store<T, f::sum_step>;
template <typename T>
using min_store = f::fast_store<T, f::extreme_step<false>>;
template <typename T>
using max_store = f::fast_store<T, f::extreme_step<true>>;

// The inputs the pass takes: none (or one) when the groups change at nearly
// every row, which gains nothing from held states.
template <typename T>
std::vector<taken> pick_inputs(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                               std::span<const std::uint8_t> folded)
{
    std::vector<taken> picked;
    const std::size_t n = groups.size();
    if (n == 0 || inputs.size() < 2) return picked;
    std::size_t repeats = 0;
    const std::size_t probe = std::min<std::size_t>(n, 64);
    for (std::size_t i = 1; i < probe; ++i) repeats += groups[i] == groups[i - 1] ? 1 : 0;
    if (repeats * 2 < probe) return picked;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const fused_input<T>& in = inputs[k];
        if (in.store == nullptr || folded[k] != 0) continue;
        // A short span: the store's own update refuses it.
        if (in.timestamps.size() < n || in.values.size() < n) continue;
        // A store named twice folds each time: left to its own updates.
        if (std::any_of(picked.begin(), picked.end(), [&](const taken& t) { return inputs[t.input].store == in.store; }))
            continue;
        if (dynamic_cast<count_store<T>*>(in.store) != nullptr)
            picked.push_back({k, fused_kind::count});
        else if (dynamic_cast<sum_store<T>*>(in.store) != nullptr)
            picked.push_back({k, fused_kind::sum});
        else if (dynamic_cast<min_store<T>*>(in.store) != nullptr)
            picked.push_back({k, fused_kind::min});
        else if (dynamic_cast<max_store<T>*>(in.store) != nullptr)
            picked.push_back({k, fused_kind::max});
    }
    return picked;
}

template <typename T>
std::size_t record_bytes(const taken& t, grouped_states* store)
{
    const auto bytes = [](auto* s) {
        using payload = typename std::remove_pointer_t<decltype(s)>::payload;
        return s->size() * sizeof(payload);
    };
    switch (t.k) {
    case fused_kind::count: return bytes(static_cast<count_store<T>*>(store));
    case fused_kind::sum: return bytes(static_cast<sum_store<T>*>(store));
    case fused_kind::min: return bytes(static_cast<min_store<T>*>(store));
    case fused_kind::max: return bytes(static_cast<max_store<T>*>(store));
    }
    return 0;
}

template <typename T>
std::size_t takes_all(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                      std::span<std::uint8_t> taken_flags)
{
    if (taken_flags.size() < inputs.size()) throw std::invalid_argument{"fused fold: one flag per input is needed"};
    const std::vector<std::uint8_t> none(inputs.size(), 0);
    const std::vector<taken> picked = pick_inputs(groups, inputs, std::span<const std::uint8_t>{none});
    if (picked.size() < 2) return 0;
    // The records as the stores are sized now (the pass itself refuses
    // records that outgrow the caches once sized for the rows).
    std::size_t bytes = 0;
    for (const taken& t : picked) bytes = std::max(bytes, record_bytes<T>(t, inputs[t.input].store));
    if (bytes > cached_records) return 0;
    for (const taken& t : picked) taken_flags[t.input] = 1;
    return picked.size();
}

template <typename T>
std::size_t fold_all(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                     std::span<std::uint8_t> folded)
{
    if (folded.size() < inputs.size()) throw std::invalid_argument{"fused fold: one flag per input is needed"};
    const std::size_t n = groups.size();
    using kind = fused_kind;
    const std::vector<taken> picked = pick_inputs(groups, inputs, std::span<const std::uint8_t>{folded});
    if (picked.size() < 2) return 0;

    // Room made as the stores' own updates make it; the rows are theirs to
    // fold when the records outgrow the caches.
    std::vector<void*> records(picked.size());
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < picked.size(); ++p) {
        const fused_input<T>& in = inputs[picked[p].input];
        const auto prepare = [&](auto* store) {
            auto* out = store->records_for_run(groups, in.timestamps.size(), in.values.size());
            bytes = std::max(bytes, store->size() * sizeof(*out));
            records[p] = out;
        };
        switch (picked[p].k) {
        case kind::count: prepare(static_cast<count_store<T>*>(in.store)); break;
        case kind::sum: prepare(static_cast<sum_store<T>*>(in.store)); break;
        case kind::min: prepare(static_cast<min_store<T>*>(in.store)); break;
        case kind::max: prepare(static_cast<max_store<T>*>(in.store)); break;
        }
    }
    if (bytes > cached_records) return 0;

    std::vector<run> runs;
    for (std::size_t i = 0; i < n;) {
        const group_index g = groups[i];
        runs.push_back({g, i, run_end(groups, i)});
        i = runs.back().end;
    }

    // One pass per column and per sum, minimum and maximum it feeds (the
    // counts with the first). A sum that is all its column has left rides
    // along in another column's pass (or another such sum's), so that the
    // two sums' chains overlap; such sums wait for the other passes first.
    std::vector<std::uint8_t> done(picked.size(), 0);
    const auto column_of = [&](std::size_t q) { return inputs[picked[q].input].values.data(); };
    const auto lone_sum = [&](std::size_t q) {
        if (done[q] != 0 || picked[q].k != kind::sum) return false;
        for (std::size_t other = 0; other < picked.size(); ++other)
            if (other != q && done[other] == 0 && column_of(other) == column_of(q)) return false;
        return true;
    };
    for (const bool lone_sums : {false, true}) {
        for (std::size_t p = 0; p < picked.size(); ++p) {
            if (done[p] != 0 || (!lone_sums && lone_sum(p))) continue;
            const T* column = column_of(p);
            bool first_pass = true;
            for (;;) {
                lanes<T> l;
                l.values = column;
                for (std::size_t q = p; q < picked.size(); ++q) {
                    const fused_input<T>& in = inputs[picked[q].input];
                    if (done[q] != 0 || in.values.data() != column) continue;
                    switch (picked[q].k) {
                    case kind::count:
                        if (!first_pass) continue;
                        l.counts.push_back(static_cast<count_state*>(records[q]));
                        break;
                    case kind::sum:
                        if (l.sum != nullptr) continue;
                        l.sum = static_cast<sum_payload<T>*>(records[q]);
                        break;
                    case kind::min:
                        if (l.min != nullptr) continue;
                        l.min = static_cast<data_point<T>*>(records[q]);
                        l.min_times = in.timestamps.data();
                        break;
                    case kind::max:
                        if (l.max != nullptr) continue;
                        l.max = static_cast<data_point<T>*>(records[q]);
                        l.max_times = in.timestamps.data();
                        break;
                    }
                    done[q] = 1;
                }
                if (l.counts.empty() && l.sum == nullptr && l.min == nullptr && l.max == nullptr) break;
                first_pass = false;
                for (std::size_t q = 0; q < picked.size(); ++q) {
                    if (column_of(q) == column || !lone_sum(q)) continue;
                    l.other_values = column_of(q);
                    l.other_sum = static_cast<sum_payload<T>*>(records[q]);
                    done[q] = 1;
                    break;
                }
                choose<2>(l.sum != nullptr ? 1 : 0, [&]<std::size_t S>() {
                    choose<2>(l.min != nullptr ? 1 : 0, [&]<std::size_t N>() {
                        choose<2>(l.max != nullptr ? 1 : 0, [&]<std::size_t X>() {
                            choose<2>(l.other_sum != nullptr ? 1 : 0, [&]<std::size_t O>() {
                                fold_column<T, S != 0, N != 0, X != 0, O != 0>(runs, n, l);
                            });
                        });
                    });
                });
            }
        }
    }
    for (const taken& t : picked) folded[t.input] = 1;
    return picked.size();
}

} // namespace fused_fold_detail

std::size_t fold_together_takes(std::span<const group_index> groups, std::span<const fused_input<double>> inputs,
                                std::span<std::uint8_t> taken)
{
    return fused_fold_detail::takes_all(groups, inputs, taken);
}

std::size_t fold_together_takes(std::span<const group_index> groups, std::span<const fused_input<std::int64_t>> inputs,
                                std::span<std::uint8_t> taken)
{
    return fused_fold_detail::takes_all(groups, inputs, taken);
}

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
