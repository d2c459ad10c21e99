/*
 * Chooses and runs the per-group states of a GROUP BY aggregation: make_grouped_states turns a
 * kernel code and a value kind into one store, which the caller then drives through the
 * grouped_states interface. A run of rows enters update, where prepare_run checks the spans and
 * makes room before rows are folded into vectors indexed by group. The stores here also keep a
 * flag per group that says whether a row was taken, and state and take read it to tell an empty
 * group from a folded one. Numeric columns may be handed to the fast or moment stores first;
 * timestamps and byte strings are served by the stores defined here.
 */
#include "zdr/aggregation/grouped/grouped_states.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zdr/aggregation/executor/kernel_dispatch.hpp"
#include "zdr/aggregation/grouped/grouped_fast.hpp"
#include "zdr/aggregation/grouped/grouped_moments.hpp"
#include "zdr/aggregation/grouped/value_kernels.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::aggregation {

// The base versions of update all throw. A store below overrides only the overload for its own V
// and pulls the others back in with a using declaration, so a run of another value kind ends here
// before anything is folded.
void grouped_states::update(std::span<const group_index>, std::span<const zdr::timespec>, std::span<const std::int64_t>)
{
    throw std::bad_variant_access{};
}
void grouped_states::update(std::span<const group_index>, std::span<const zdr::timespec>, std::span<const double>)
{
    throw std::bad_variant_access{};
}
void grouped_states::update(std::span<const group_index>, std::span<const zdr::timespec>,
                            std::span<const zdr::timespec>)
{
    throw std::bad_variant_access{};
}
void grouped_states::update(std::span<const group_index>, std::span<const zdr::timespec>, std::span<const byte_handle>)
{
    throw std::bad_variant_access{};
}

// The default answer is false with `out` untouched, which tells the caller to build the values
// from state or take instead. None of the stores in this namespace override it.
bool grouped_states::finish_into(std::uint8_t, std::span<std::int64_t>) const { return false; }
bool grouped_states::finish_into(std::uint8_t, std::span<double>) const { return false; }

namespace {

// Maps the C++ value type to the kind the base class records. Any type other than the three tested
// counts as bytes, so a new value type needs its own branch here.
template <typename V>
constexpr value_kind kind_of_value() noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>)
        return value_kind::int64;
    else if constexpr (std::is_same_v<V, double>)
        return value_kind::double_value;
    else if constexpr (std::is_same_v<V, zdr::timespec>)
        return value_kind::timestamp;
    else
        return value_kind::bytes;
}

// The store of a kernel of kernels/ or value_kernels.hpp over values V: one
// payload and one flag "a row arrived" per group. A run of consecutive rows
// of one group (time-sorted rows grouped by time come in long runs) is one
// update of the kernel, resumed from the group's payload.
template <typename V, typename Kernel>
class kernel_store final : public grouped_states {
public:
    using payload = std::remove_cvref_t<decltype(std::declval<Kernel&>().state)>;

    kernel_store(std::size_t code, bool blob, bool nulls = false)
        : grouped_states{code, kind_of_value<V>()}, blob_{blob}, nulls_{nulls}
    {}

    using grouped_states::update;

    [[nodiscard]] std::size_t size() const noexcept override { return states_.size(); }
    // Both vectors grow together, so one bounds check against states_ also covers touched_. New
    // flags are 0, which makes new groups read as empty.
    void reserve_groups(std::size_t groups) override
    {
        if (groups > states_.size()) {
            states_.resize(groups);
            touched_.resize(groups, 0);
        }
    }

    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const V> values) override
    {
        prepare_run(groups, timestamps.size(), values.size());
        // A GROUP BY array_accum lists every row of its group, a null one
        // too, at its place among the others; every other kernel skips null
        // rows.
        const bool nulls = nulls_;
        const std::size_t n = groups.size();
        std::size_t i = 0;
        while (i < n) {
            if (!nulls && is_null_value(values[i])) {
                ++i;
                continue;
            }
            const group_index g = groups[i];
            // Extends the run while the group stays the same and no skipped null gets in the way.
            // With groups 2,2,2,5 and a null in row 1, the kernel runs over row 0, row 2 and row
            // 3; row 2 resumes the payload that row 0 left in group 2. A run given to a kernel
            // therefore has at least one row, which the kernels in value_kernels.hpp rely on.
            std::size_t j = i + 1;
            while (j < n && groups[j] == g && (nulls || !is_null_value(values[j]))) ++j;
            Kernel kernel;
            // The payload is moved into the kernel and back, not copied, so a large collection
            // costs the same per run as a small record.
            kernel.state = std::move(states_[g]);
            kernel.update(timestamps.subspan(i, j - i), values.subspan(i, j - i));
            states_[g] = std::move(kernel.state);
            touched_[g] = 1;
            i = j;
        }
    }

    // finish consumes its argument, so it gets a copy while the stored payload and its flag stay
    // in place. The group can be read again or updated further.
    [[nodiscard]] partial_result state(std::size_t g) const override
    {
        if (g >= states_.size() || touched_[g] == 0) return {};
        payload copy = states_[g];
        return finish(std::move(copy));
    }
    [[nodiscard]] partial_result take(std::size_t g) override
    {
        if (g >= states_.size() || touched_[g] == 0) return {};
        touched_[g] = 0;
        payload p = std::move(states_[g]);
        // A moved-from payload has no dependable value, so a new one is put in its place. Together
        // with the cleared flag this lets the group start again from empty if later runs name it.
        states_[g] = payload{};
        return finish(std::move(p));
    }

private:
    partial_result finish(payload&& p) const
    {
        // A kernel whose working payload differs from its result type, or depends on the blob
        // flag, supplies a two-argument finish. For any other kernel the payload already is the
        // result record and goes straight into the variant at the kernel's alternative index.
        if constexpr (requires { Kernel::finish(std::move(p), blob_); })
            return Kernel::finish(std::move(p), blob_);
        else
            return partial_result{std::in_place_index<Kernel::alternative>, std::move(p)};
    }

    std::vector<payload> states_;
    // One byte per group, set by the first row folded. The payload alone can't tell: a default
    // count payload would finish as a count of 0 instead of the empty result.
    std::vector<std::uint8_t> touched_;
    bool blob_;
    bool nulls_;
};

// The kernels that fold no value: the invalid state once a row arrived
// (code 0 and the codes a value kind has no kernel for), or the empty state
// whatever arrives (code 14, the bare column).
template <typename V>
class marker_store final : public grouped_states {
public:
    marker_store(std::size_t code, bool invalid) : grouped_states{code, kind_of_value<V>()}, invalid_{invalid} {}

    using grouped_states::update;

    [[nodiscard]] std::size_t size() const noexcept override { return touched_.size(); }
    void reserve_groups(std::size_t groups) override
    {
        if (groups > touched_.size()) touched_.resize(groups, 0);
    }
    // Only the arrival of a non-null row matters, so timestamps are used for the length check
    // alone and no value is kept. A group that met nothing but nulls stays empty.
    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const V> values) override
    {
        prepare_run(groups, timestamps.size(), values.size());
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (!is_null_value(values[i])) touched_[groups[i]] = 1;
    }
    [[nodiscard]] partial_result state(std::size_t g) const override
    {
        if (!invalid_ || g >= touched_.size() || touched_[g] == 0) return {};
        return make_invalid();
    }
    [[nodiscard]] partial_result take(std::size_t g) override
    {
        // The result must be read before the flag is cleared, since state looks at that flag; the
        // other way round every group would come out empty.
        partial_result out = state(g);
        if (g < touched_.size()) touched_[g] = 0;
        return out;
    }

private:
    std::vector<std::uint8_t> touched_;
    bool invalid_;
};

// The bare column (code 14) of a grouped query: each group keeps its last
// row in row order, nulls included, given out as a data point of count 0.
template <typename V>
class bare_store final : public grouped_states {
public:
    // For numeric and timestamp columns `blob` has no effect; it only picks between the two byte
    // string alternatives in state.
    bare_store(std::size_t code, bool blob) : grouped_states{code, kind_of_value<V>()}, blob_{blob} {}

    using grouped_states::update;

    [[nodiscard]] std::size_t size() const noexcept override { return rows_.size(); }
    void reserve_groups(std::size_t groups) override
    {
        if (groups > rows_.size()) rows_.resize(groups);
    }
    void update(std::span<const group_index> groups, std::span<const zdr::timespec> timestamps,
                std::span<const V> values) override
    {
        prepare_run(groups, timestamps.size(), values.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // Each row overwrites the one before, whatever its timestamp: rows at times 30 and
            // then 10 leave the group with the row at time 10. There is no null test here, because
            // a null row also replaces what was held.
            row& r = rows_[groups[i]];
            r.timestamp = timestamps[i];
            r.value = values[i];
            r.seen = true;
        }
    }
    [[nodiscard]] partial_result state(std::size_t g) const override
    {
        if (g >= rows_.size() || !rows_[g].seen) return {};
        const row& r = rows_[g];
        if constexpr (std::is_same_v<V, byte_handle>) {
            // The stored handle shares the column's buffer, so the bytes are copied here to let
            // the result outlive it. A null handle gives a default shared_bytes.
            data_point<shared_bytes> point{r.timestamp, value_kernels::own_copy(r.value), 0};
            if (blob_) return make_partial<alt::blob_point>(std::move(point));
            return make_partial<alt::string_point>(std::move(point));
        } else if constexpr (std::is_same_v<V, zdr::timespec>) {
            return make_partial<alt::timestamp_point>(data_point<V>{r.timestamp, r.value, 0});
        } else {
            return make_partial<kernels::by_type<V>(alt::int64_point, alt::double_point)>(
                data_point<V>{r.timestamp, r.value, 0});
        }
    }
    [[nodiscard]] partial_result take(std::size_t g) override
    {
        partial_result out = state(g);
        // Resetting the row also drops its byte handle, so the store no longer keeps that buffer
        // alive.
        if (g < rows_.size()) rows_[g] = row{};
        return out;
    }

private:
    struct row {
        zdr::timespec timestamp{};
        V value{};
        bool seen = false;
    };
    std::vector<row> rows_;
    bool blob_;
};

template <typename V, typename Kernel>
std::unique_ptr<grouped_states> store_of(std::size_t code, bool blob, bool nulls = false)
{
    return std::make_unique<kernel_store<V, Kernel>>(code, blob, nulls);
}

template <typename V>
std::unique_ptr<grouped_states> marker(std::size_t code, bool invalid)
{
    return std::make_unique<marker_store<V>>(code, invalid);
}

// Tries the stores from most to least specialised. The fast and moment factories return null for a
// code they don't take, and the general kernel_store is the last resort. `nulls` is not passed to
// those two factories.
template <typename T>
std::unique_ptr<grouped_states> numeric_store(std::size_t code, bool nulls)
{
    // This comes first so that a code outside the kernel table never reaches the dispatch below.
    if (code >= kernel_count || code == code_of(aggregation_kernel::two_columns)) return marker<T>(code, true);
    if (code == code_of(aggregation_kernel::none)) return std::make_unique<bare_store<T>>(code, false);
    if (auto fast = make_fast_grouped_states<T>(code)) return fast;
    if (auto moments = make_moment_grouped_states<T>(code)) return moments;
    return with_kernel<T>(code, [code, nulls]<typename Kernel>() -> std::unique_ptr<grouped_states> {
        // Only a kernel that declares both an alternative and a payload can fill a kernel_store;
        // any other gives the invalid state once a row arrives. Null rows are passed on only if
        // the caller asked for them and the kernel declares keeps_nulls, so the flag does nothing
        // for, say, a sum.
        if constexpr (requires {
                          Kernel::alternative;
                          typename Kernel::payload;
                      })
            return store_of<T, Kernel>(
                code, false, nulls && requires { Kernel::keeps_nulls; });
        else
            return marker<T>(code, true);
    });
}

// Here `nulls` reaches array_accum alone, so every other kernel keeps skipping null rows.
template <typename V>
std::unique_ptr<grouped_states> value_store(std::size_t code, bool blob, bool nulls)
{
    namespace vk = value_kernels;
    constexpr bool times = std::is_same_v<V, zdr::timespec>;
    switch (static_cast<aggregation_kernel>(code)) {
    case aggregation_kernel::none: return std::make_unique<bare_store<V>>(code, blob);
    case aggregation_kernel::count: return store_of<V, vk::count_kernel<V>>(code, blob);
    case aggregation_kernel::first: return store_of<V, vk::chosen_kernel<V, vk::first_row>>(code, blob);
    case aggregation_kernel::last: return store_of<V, vk::chosen_kernel<V, vk::last_row>>(code, blob);
    case aggregation_kernel::value_counts: return store_of<V, vk::distinct_kernel<V>>(code, blob);
    case aggregation_kernel::adjacent_count: return store_of<V, vk::adjacency_kernel<V>>(code, blob);
    case aggregation_kernel::array_accum: return store_of<V, vk::array_kernel<V>>(code, blob, nulls);
    default: break;
    }
    // The value orders compare timespecs only, so this switch must be left out at compile time for
    // byte strings. A min over a string column therefore falls through to the marker store below.
    if constexpr (times) {
        switch (static_cast<aggregation_kernel>(code)) {
        case aggregation_kernel::min: return store_of<V, vk::chosen_kernel<V, vk::min_row>>(code, blob);
        case aggregation_kernel::max: return store_of<V, vk::chosen_kernel<V, vk::max_row>>(code, blob);
        case aggregation_kernel::abs_min: return store_of<V, vk::chosen_kernel<V, vk::abs_min_row>>(code, blob);
        case aggregation_kernel::abs_max: return store_of<V, vk::chosen_kernel<V, vk::abs_max_row>>(code, blob);
        default: break;
        }
    }
    return marker<V>(code, true);
}

} // namespace

namespace {

// The highest group of a run. Every store's update scans its run for it, and
// a grouped query gives the same run to several stores: four lanes at a
// time (unsigned, by comparing with the sign bit flipped), as the compiler
// does not vectorise the plain loop at this optimisation level.
group_index highest_group(std::span<const group_index> groups) noexcept
{
    const group_index* g = groups.data();
    const std::size_t n = groups.size();
    std::size_t i = 0;
    group_index top = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        // SSE2 compares 32-bit lanes as signed only. Flipping the top bit keeps the unsigned
        // order: 0x80000000 becomes 0 and 1 becomes 0x80000001, which is negative, so the larger
        // index still wins.
        const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
        __m128i a = _mm_set1_epi32(static_cast<int>(0x80000000u)); // 0, flipped
        __m128i b = a;
        // Two independent maxima, a and b, take four lanes each per step. With 11 rows this loop
        // covers rows 0 to 7 and the scalar loop at the end covers the other three.
        for (; i + 8 <= n; i += 8) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i)), flip);
            const __m128i y = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i + 4)), flip);
            const __m128i ax = _mm_cmpgt_epi32(x, a);
            const __m128i by = _mm_cmpgt_epi32(y, b);
            // Selects lane by lane, taking x where the mask is all ones and keeping a elsewhere,
            // as SSE2 has no 32-bit maximum instruction.
            a = _mm_or_si128(_mm_and_si128(ax, x), _mm_andnot_si128(ax, a));
            b = _mm_or_si128(_mm_and_si128(by, y), _mm_andnot_si128(by, b));
        }
        const __m128i m = _mm_cmpgt_epi32(a, b);
        // Merges the two maxima and flips the top bit back, so the lanes hold plain group indexes
        // again.
        const __m128i c = _mm_xor_si128(_mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)), flip);
        alignas(16) group_index lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c);
        for (const group_index l : lanes) top = std::max(top, l);
    }
#endif
    for (; i < n; ++i) top = std::max(top, g[i]);
    return top;
}

} // namespace

void grouped_states::prepare_run(std::span<const group_index> groups, std::size_t timestamps, std::size_t values)
{
    // Checked before any growth or folding, so a refused run leaves the store as it was. Longer
    // spans are accepted, and the stores here read only the first groups.size() entries.
    if (timestamps < groups.size() || values < groups.size())
        throw_internal_error("grouped update: fewer timestamps or values than rows");
    // A highest index of 7 needs 8 states. The index is widened before 1 is added, because the
    // largest 32-bit index would otherwise wrap to 0. When assume_groups_below has set a bound,
    // the room already exists and the scan is skipped, so the caller must keep its indexes below
    // that bound.
    if (!groups.empty() && groups_below_ == 0) reserve_groups(std::size_t{highest_group(groups)} + 1);
}

std::unique_ptr<grouped_states> make_grouped_states(std::size_t code, value_kind kind, bool blob, bool listed_nulls)
{
    // Numeric columns have no blob form, so `blob` is dropped for them. The return after the
    // switch serves a kind value outside the enumerators and treats it as bytes.
    switch (kind) {
    case value_kind::int64: return numeric_store<std::int64_t>(code, listed_nulls);
    case value_kind::double_value: return numeric_store<double>(code, listed_nulls);
    case value_kind::timestamp: return value_store<zdr::timespec>(code, blob, listed_nulls);
    case value_kind::bytes: return value_store<byte_handle>(code, blob, listed_nulls);
    }
    return value_store<byte_handle>(code, blob, listed_nulls);
}

} // namespace zdr::aggregation
