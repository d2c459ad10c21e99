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
#include "zdr/sys/result_code.hpp"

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

// The stores of a run's group while the run is folded, and the rows folded
// by the stores' own steps.
template <typename T>
struct run_state {
    sum_payload<T> s{};
    sum_payload<T> o{};
    data_point<T> lo{};
    data_point<T> hi{};
    std::int64_t present_rows = 0;
};

// The rows present that the branch-free loop folded (doubles: told apart
// afterwards, see settle_run), and its probe sum (doubles without a sum).
struct fast_rows_folded {
    std::int64_t rows = 0;
    std::int64_t other_rows = 0;
    double probe = 0.0;
};

template <typename T>
void other_sum_step(sum_payload<T>& o, T v) noexcept
{
    if (!is_null_value(v)) f::sum_step::step(o, zdr::timespec{}, v);
}

// The run's rows through the stores' own steps while a store has seen no
// row, and the other sum's first row and the rows up to where both loops can
// start: the row the branch-free loop starts at (also `fast_first`).
template <typename T, bool Sum, bool Min, bool Max, bool Other>
[[gnu::always_inline]] inline std::size_t fold_first_rows(const lanes<T>& l, const run& r, run_state<T>& st,
                                                          std::size_t& fast_first)
{
    const T* const values = l.values;
    const auto own = [&](std::size_t k) {
        const T v = values[k];
        if (is_null_value(v)) return;
        ++st.present_rows;
        if constexpr (Sum) f::sum_step::step(st.s, zdr::timespec{}, v);
        if constexpr (Min) f::extreme_step<false>::step(st.lo, l.min_times[k], v);
        if constexpr (Max) f::extreme_step<true>::step(st.hi, l.max_times[k], v);
    };
    const auto unset = [&] {
        return (Sum && st.s.count == 0) || (Min && st.lo.count == 0) || (Max && st.hi.count == 0);
    };
    std::size_t i = r.first;
    while (i < r.end && unset()) own(i++);
    fast_first = i;
    if constexpr (Other) {
        std::size_t k = r.first;
        while (k < r.end && st.o.count == 0) other_sum_step(st.o, l.other_values[k++]);
        fast_first = std::max(i, k);
        while (k < fast_first) other_sum_step(st.o, l.other_values[k++]);
        while (i < fast_first) own(i++);
    }
    return i;
}

// Rows [i, end) through `row`, four at a time: one cache line of row times
// fetched ahead when the row times are read.
template <bool Times, typename Row>
[[gnu::always_inline]] inline void rows_by_four(std::size_t i, std::size_t end, std::size_t rows,
                                                const zdr::timespec* fetch, const Row& row)
{
    for (; i + 4 <= end; i += 4) {
        if constexpr (Times) {
            constexpr std::size_t ahead = 64;
            if (i + ahead < rows) __builtin_prefetch(fetch + i + ahead);
        }
        row(i);
        row(i + 1);
        row(i + 2);
        row(i + 3);
    }
    for (; i < end; ++i) row(i);
}

// fold_fast_rows over a double column: no null test in the loop.
template <bool Sum, bool Min, bool Max, bool Other>
[[gnu::always_inline]] inline fast_rows_folded
fold_fast_double_rows(const lanes<double>& l, const run& r, std::size_t rows, std::size_t i, run_state<double>& st)
{
    const double* const values = l.values;
    const double* const other_values = l.other_values;
    sum_payload<double> s = st.s;
    sum_payload<double> o = st.o;
    data_point<double> lo = st.lo;
    data_point<double> hi = st.hi;
    double probe = 0.0;
    const auto row = [&](std::size_t k) {
        const double v = values[k];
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
    };
    rows_by_four<Min || Max>(i, r.end, rows, Min ? l.min_times : l.max_times, row);
    st.s = s;
    st.o = o;
    st.lo = lo;
    st.hi = hi;
    return {0, 0, probe};
}

// fold_fast_rows over an int64 column: each row tested, a null row adding
// nothing.
template <bool Sum, bool Min, bool Max, bool Other>
[[gnu::always_inline]] inline fast_rows_folded fold_fast_int64_rows(const lanes<std::int64_t>& l, const run& r,
                                                                    std::size_t rows, std::size_t i,
                                                                    run_state<std::int64_t>& st)
{
    const std::int64_t* const values = l.values;
    const std::int64_t* const other_values = l.other_values;
    sum_payload<std::int64_t> s = st.s;
    sum_payload<std::int64_t> o = st.o;
    data_point<std::int64_t> lo = st.lo;
    data_point<std::int64_t> hi = st.hi;
    std::int64_t fast_rows = 0, other_rows = 0;
    const auto row = [&](std::size_t k) {
        const std::int64_t v = values[k];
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
            const std::int64_t w = other_values[k];
            const bool there = !is_null_value(w);
            other_rows += there ? 1 : 0;
            add_row(o, w, there);
        }
    };
    rows_by_four<Min || Max>(i, r.end, rows, Min ? l.min_times : l.max_times, row);
    st.s = s;
    st.o = o;
    st.lo = lo;
    st.hi = hi;
    return {fast_rows, other_rows, 0.0};
}

// Rows [i, r.end) without a branch on the counts. Doubles: no null test in
// the loop. A NaN (a null row) turns the sum, or a probe sum beside the
// minimum and maximum, into NaN and replaces no minimum or maximum; so when
// the sum ends up a number every row was present, and otherwise the run's
// rows present are counted again and its sum folded again with its own step
// (settle_run; which also settles a sum that was or turned NaN, inf - inf).
// Int64: each row tested, a null row adding nothing. The stores are held in
// locals while the loop runs.
template <typename T, bool Sum, bool Min, bool Max, bool Other>
[[gnu::always_inline]] inline fast_rows_folded fold_fast_rows(const lanes<T>& l, const run& r, std::size_t rows,
                                                              std::size_t i, run_state<T>& st)
{
    if constexpr (std::is_same_v<T, double>)
        return fold_fast_double_rows<Sum, Min, Max, Other>(l, r, rows, i, st);
    else
        return fold_fast_int64_rows<Sum, Min, Max, Other>(l, r, rows, i, st);
}

// After the branch-free loop from `fast_first`: the sums that are NaN folded
// again from where they stood before it, the counts of every store grown by
// the run's rows present, and the stores written back.
template <typename T, bool Sum, bool Min, bool Max, bool Other>
[[gnu::always_inline]] inline void settle_run(const lanes<T>& l, const run& r, std::size_t fast_first,
                                              fast_rows_folded fast, const sum_payload<T>& sum_before,
                                              const sum_payload<T>& other_before, run_state<T>& st)
{
    const T* const values = l.values;
    const group_index g = r.group;
    std::int64_t fast_rows = fast.rows;
    bool sum_again = false;
    if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(Sum ? st.s.value : fast.probe)) {
            for (std::size_t k = fast_first; k < r.end; ++k) fast_rows += is_null_value(values[k]) ? 0 : 1;
            sum_again = Sum;
        } else {
            fast_rows = static_cast<std::int64_t>(r.end - fast_first);
        }
    } else {
        sum_again = Sum && std::isnan(st.s.value);
    }
    if constexpr (Sum) {
        if (sum_again) {
            st.s = sum_before;
            for (std::size_t k = fast_first; k < r.end; ++k)
                if (!is_null_value(values[k])) f::sum_step::step(st.s, zdr::timespec{}, values[k]);
        } else {
            st.s.count = wrapping_add(st.s.count, fast_rows);
        }
    }
    if constexpr (Other) {
        if (std::isnan(st.o.value)) {
            st.o = other_before;
            for (std::size_t k = fast_first; k < r.end; ++k) other_sum_step(st.o, l.other_values[k]);
        } else {
            std::int64_t other_rows = fast.other_rows;
            if constexpr (std::is_same_v<T, double>) other_rows = static_cast<std::int64_t>(r.end - fast_first);
            st.o.count = wrapping_add(st.o.count, other_rows);
        }
        l.other_sum[g] = st.o;
    }
    if constexpr (Min) st.lo.count = wrapping_add(st.lo.count, fast_rows);
    if constexpr (Max) st.hi.count = wrapping_add(st.hi.count, fast_rows);
    st.present_rows += fast_rows;
    for (count_state* c : l.counts) c[g].count = wrapping_add(c[g].count, st.present_rows);
    if constexpr (Sum) l.sum[g] = st.s;
    if constexpr (Min) l.min[g] = st.lo;
    if constexpr (Max) l.max[g] = st.hi;
}

// Every run of rows over one column, its stores held apart while the run is
// folded (the steps of a run are inlined into the loop over the runs, which
// keeps the stores in registers). Rows are folded with the stores' own steps while a store has seen
// no row (its first row sets it); after that the loop folds each row without
// a branch on the counts, which grow by the run's rows present once it is
// done (see fold_fast_rows for how nulls are told apart). A sum that was
// NaN, or turned NaN on the way (inf - inf), is folded again over the run
// from where it stood with its own step, which replaces a NaN by the next
// row. The count stores add the run's rows present.
template <typename T, bool Sum, bool Min, bool Max, bool Other>
void fold_column(std::span<const run> runs, std::size_t rows, const lanes<T>& l)
{
    for (const run& r : runs) {
        const group_index g = r.group;
        run_state<T> st;
        if constexpr (Sum) st.s = l.sum[g];
        if constexpr (Min) st.lo = l.min[g];
        if constexpr (Max) st.hi = l.max[g];
        if constexpr (Other) st.o = l.other_sum[g];
        std::size_t fast_first = r.first;
        const std::size_t i = fold_first_rows<T, Sum, Min, Max, Other>(l, r, st, fast_first);
        const sum_payload<T> sum_before = st.s, other_before = st.o;
        const fast_rows_folded fast = fold_fast_rows<T, Sum, Min, Max, Other>(l, r, rows, i, st);
        settle_run<T, Sum, Min, Max, Other>(l, r, fast_first, fast, sum_before, other_before, st);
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
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((v == I ? (f.template operator()<I>(), 0) : 0), ...); }
    (std::make_index_sequence<Count>{});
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
        if (std::any_of(picked.begin(), picked.end(),
                        [&](const taken& t) { return inputs[t.input].store == in.store; }))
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
    if (taken_flags.size() < inputs.size()) throw_internal_error("fused fold: one flag per input is needed");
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

// Room made in each picked store as its own update makes it: the largest
// record array's bytes.
template <typename T>
std::size_t prepare_records(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                            std::span<const taken> picked, std::vector<void*>& records)
{
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < picked.size(); ++p) {
        const fused_input<T>& in = inputs[picked[p].input];
        const auto prepare = [&](auto* store) {
            auto* out = store->records_for_run(groups, in.timestamps.size(), in.values.size());
            bytes = std::max(bytes, store->size() * sizeof(*out));
            records[p] = out;
        };
        switch (picked[p].k) {
        case fused_kind::count: prepare(static_cast<count_store<T>*>(in.store)); break;
        case fused_kind::sum: prepare(static_cast<sum_store<T>*>(in.store)); break;
        case fused_kind::min: prepare(static_cast<min_store<T>*>(in.store)); break;
        case fused_kind::max: prepare(static_cast<max_store<T>*>(in.store)); break;
        }
    }
    return bytes;
}

inline std::vector<run> runs_of(std::span<const group_index> groups)
{
    std::vector<run> runs;
    for (std::size_t i = 0; i < groups.size();) {
        const group_index g = groups[i];
        runs.push_back({g, i, run_end(groups, i)});
        i = runs.back().end;
    }
    return runs;
}

// fold_column for the stores `l` holds.
template <typename T>
void fold_lanes(std::span<const run> runs, std::size_t rows, const lanes<T>& l)
{
    choose<2>(l.sum != nullptr ? 1 : 0, [&]<std::size_t S>() {
        choose<2>(l.min != nullptr ? 1 : 0, [&]<std::size_t N>() {
            choose<2>(l.max != nullptr ? 1 : 0, [&]<std::size_t X>() {
                choose<2>(l.other_sum != nullptr ? 1 : 0,
                          [&]<std::size_t O>() { fold_column<T, S != 0, N != 0, X != 0, O != 0>(runs, rows, l); });
            });
        });
    });
}

// One pass per column and per sum, minimum and maximum it feeds (the counts
// with the first). A sum that is all its column has left rides along in
// another column's pass (or another such sum's), so that the two sums'
// chains overlap; such sums wait for the other passes first.
template <typename T>
class column_passes {
public:
    column_passes(std::span<const fused_input<T>> inputs, std::span<const taken> picked, std::span<void* const> records)
        : inputs_{inputs}, picked_{picked}, records_{records}, done_(picked.size(), 0)
    {}

    void run(std::span<const run> runs, std::size_t rows)
    {
        for (const bool lone_sums : {false, true}) {
            for (std::size_t p = 0; p < picked_.size(); ++p) {
                if (done_[p] != 0 || (!lone_sums && lone_sum(p))) continue;
                const T* column = column_of(p);
                bool first_pass = true;
                for (;;) {
                    lanes<T> l = take_lanes(p, column, first_pass);
                    if (l.counts.empty() && l.sum == nullptr && l.min == nullptr && l.max == nullptr) break;
                    first_pass = false;
                    ride_along(l, column);
                    fold_lanes(runs, rows, l);
                }
            }
        }
    }

private:
    [[nodiscard]] const T* column_of(std::size_t q) const { return inputs_[picked_[q].input].values.data(); }

    [[nodiscard]] bool lone_sum(std::size_t q) const
    {
        if (done_[q] != 0 || picked_[q].k != fused_kind::sum) return false;
        for (std::size_t other = 0; other < picked_.size(); ++other)
            if (other != q && done_[other] == 0 && column_of(other) == column_of(q)) return false;
        return true;
    }

    // The stores of one pass over `column` from picked store p on: the
    // counts (first pass only), and one sum, minimum and maximum not yet
    // done.
    [[nodiscard]] lanes<T> take_lanes(std::size_t p, const T* column, bool first_pass)
    {
        lanes<T> l;
        l.values = column;
        for (std::size_t q = p; q < picked_.size(); ++q) {
            const fused_input<T>& in = inputs_[picked_[q].input];
            if (done_[q] != 0 || in.values.data() != column) continue;
            switch (picked_[q].k) {
            case fused_kind::count:
                if (!first_pass) continue;
                l.counts.push_back(static_cast<count_state*>(records_[q]));
                break;
            case fused_kind::sum:
                if (l.sum != nullptr) continue;
                l.sum = static_cast<sum_payload<T>*>(records_[q]);
                break;
            case fused_kind::min:
                if (l.min != nullptr) continue;
                l.min = static_cast<data_point<T>*>(records_[q]);
                l.min_times = in.timestamps.data();
                break;
            case fused_kind::max:
                if (l.max != nullptr) continue;
                l.max = static_cast<data_point<T>*>(records_[q]);
                l.max_times = in.timestamps.data();
                break;
            }
            done_[q] = 1;
        }
        return l;
    }

    // A lone sum of another column joins the pass.
    void ride_along(lanes<T>& l, const T* column)
    {
        for (std::size_t q = 0; q < picked_.size(); ++q) {
            if (column_of(q) == column || !lone_sum(q)) continue;
            l.other_values = column_of(q);
            l.other_sum = static_cast<sum_payload<T>*>(records_[q]);
            done_[q] = 1;
            break;
        }
    }

    std::span<const fused_input<T>> inputs_;
    std::span<const taken> picked_;
    std::span<void* const> records_;
    std::vector<std::uint8_t> done_;
};

template <typename T>
std::size_t fold_all(std::span<const group_index> groups, std::span<const fused_input<T>> inputs,
                     std::span<std::uint8_t> folded)
{
    if (folded.size() < inputs.size()) throw_internal_error("fused fold: one flag per input is needed");
    const std::vector<taken> picked = pick_inputs(groups, inputs, std::span<const std::uint8_t>{folded});
    if (picked.size() < 2) return 0;

    // Room made as the stores' own updates make it; the rows are theirs to
    // fold when the records outgrow the caches.
    std::vector<void*> records(picked.size());
    if (prepare_records(groups, inputs, std::span<const taken>{picked}, records) > cached_records) return 0;

    const std::vector<run> runs = runs_of(groups);
    column_passes<T>(inputs, picked, records).run(runs, groups.size());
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
