// Kernels over timestamps and byte strings, in the shape of kernels/
// (a payload `state`, update over a run of non-null rows in row order), so
// that the grouped frame runs them as it runs the int64 and double ones.
//
// Byte strings are held by their shared handles while rows arrive; finish()
// gives the partial result, whose byte strings are copies (a state outlives
// the column it was folded from). Timestamp payloads are the partial
// result's own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/kernels/selection.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::aggregation::value_kernels {

using time::detail::wrapping_add;

// Folds runs of timestamps or byte strings into one payload per group. The grouped store moves a
// group's payload into `state`, calls update with a non-empty run, and moves it back; finish later
// turns it into a partial result. Byte strings are compared, hashed and counted by content through
// view_of, and own_copy makes the bytes independent only at the end. Small rule types tell
// chosen_kernel when a new row replaces the held one, so first, last and the value orders share
// one loop.
template <typename V>
inline constexpr bool is_bytes = std::is_same_v<V, byte_handle>;

// The distance of a time from the epoch, for abs_min and abs_max.
[[nodiscard]] inline zdr::timespec time_magnitude(const zdr::timespec& t) noexcept
{
    // A timespec before the epoch has negative seconds and a nanosecond part that still counts
    // forward. So -2.25 s is stored as {-3, 750000000}: seconds is 3, and the result is {3 - 1,
    // 1000000000 - 750000000}, that is {2, 250000000}.
    if (t.tv_sec >= 0) return t;
    const std::uint64_t seconds = 0 - static_cast<std::uint64_t>(t.tv_sec);
    if (t.tv_nsec == 0) return {static_cast<std::int64_t>(seconds), 0};
    return {static_cast<std::int64_t>(seconds - 1), 1'000'000'000 - t.tv_nsec};
}

// A null handle and an empty buffer both give an empty view, so same_value and the hash treat them
// as one value.
[[nodiscard]] inline std::string_view view_of(const byte_handle& b) noexcept
{
    if (!b || b->empty()) return {};
    return {reinterpret_cast<const char*>(b->data()), b->size()};
}

[[nodiscard]] inline shared_bytes own_copy(const byte_handle& b)
{
    if (!b) return {};
    return make_shared_bytes(b->data(), b->size());
}

[[nodiscard]] inline bool same_value(const zdr::timespec& a, const zdr::timespec& b) noexcept { return a == b; }
[[nodiscard]] inline bool same_value(const byte_handle& a, const byte_handle& b) noexcept
{
    return view_of(a) == view_of(b);
}

// Hashes the bytes and not the pointer, in step with byte_handle_equal. Otherwise equal strings
// held in different buffers would become separate keys.
struct byte_handle_hash {
    std::size_t operator()(const byte_handle& b) const noexcept { return std::hash<std::string_view>{}(view_of(b)); }
};
struct byte_handle_equal {
    bool operator()(const byte_handle& a, const byte_handle& b) const noexcept { return same_value(a, b); }
};

// Ordering rules of the chosen rows (first and last for every value kind,
// the value orders for timestamps only).
struct first_row {
    // False keeps the point's count at 1 however many rows are folded; true makes it the number of
    // rows.
    static constexpr bool counts_rows = false;
    template <typename V>
    static bool replaces(const zdr::timespec& held_time, const V&, const zdr::timespec& t, const V&) noexcept
    {
        // Strict, so among rows of equal time the one met first stays.
        return t < held_time;
    }
};
struct last_row {
    static constexpr bool counts_rows = false;
    template <typename V>
    static bool replaces(const zdr::timespec& held_time, const V&, const zdr::timespec& t, const V&) noexcept
    {
        // Not earlier is enough, so among rows of equal time the one met last wins, the opposite
        // of first_row.
        return !(t < held_time);
    }
};
struct min_row {
    static constexpr bool counts_rows = true;
    static bool replaces(const zdr::timespec&, const zdr::timespec& held, const zdr::timespec&,
                         const zdr::timespec& v) noexcept
    {
        // Strict, so equal values keep the row already held along with its timestamp. Values 5, 3,
        // 3 give the timestamp of the first 3 and a count of 3.
        return v < held;
    }
};
struct max_row {
    static constexpr bool counts_rows = true;
    static bool replaces(const zdr::timespec&, const zdr::timespec& held, const zdr::timespec&,
                         const zdr::timespec& v) noexcept
    {
        return held < v;
    }
};
struct abs_min_row {
    static constexpr bool counts_rows = true;
    static bool replaces(const zdr::timespec&, const zdr::timespec& held, const zdr::timespec&,
                         const zdr::timespec& v) noexcept
    {
        // Only the comparison uses the distance; the point keeps the signed time. Times one second
        // before and one second after the epoch tie, and the held one stays.
        return time_magnitude(v) < time_magnitude(held);
    }
};
struct abs_max_row {
    static constexpr bool counts_rows = true;
    static bool replaces(const zdr::timespec&, const zdr::timespec& held, const zdr::timespec&,
                         const zdr::timespec& v) noexcept
    {
        return time_magnitude(held) < time_magnitude(v);
    }
};

// Adds the length of each run without looking at its rows, so runs of 3 and 2 give 5. It relies on
// the store to leave null rows out.
template <typename V>
struct count_kernel {
    using payload = count_state;
    payload state{};
    void update(std::span<const zdr::timespec>, std::span<const V> values) noexcept
    {
        state.count = wrapping_add(state.count, static_cast<std::int64_t>(values.size()));
    }
    static partial_result finish(payload&& p, bool) { return make_partial<alt::count>(p); }
};

// Keeps one row picked by Choice. A count of 0 marks a payload that holds no row yet. The run must
// not be empty, since row 0 is taken as the first candidate without a check.
template <typename V, typename Choice>
struct chosen_kernel {
    using payload = data_point<V>;
    payload state{};
    void update(std::span<const zdr::timespec> timestamps, std::span<const V> values)
    {
        std::size_t i = 0;
        std::size_t chosen = 0;
        bool fresh = state.count == 0;
        if (fresh) i = 1;
        for (; i < values.size(); ++i) {
            // In a group's first run only the index of the best row moves, and the value is copied
            // once after the loop. For byte strings this saves a reference count update at each
            // replacement.
            if (fresh) {
                if (Choice::replaces(timestamps[chosen], values[chosen], timestamps[i], values[i])) chosen = i;
            } else if (Choice::replaces(state.timestamp, state.value, timestamps[i], values[i])) {
                state.timestamp = timestamps[i];
                state.value = values[i];
            }
        }
        if (fresh) {
            state.timestamp = timestamps[chosen];
            state.value = values[chosen];
            state.count = Choice::counts_rows ? static_cast<std::int64_t>(values.size()) : 1;
            return;
        }
        // Later runs add their rows to the count for the value orders only; for first and last it
        // stays at 1.
        if constexpr (Choice::counts_rows)
            state.count = wrapping_add(state.count, static_cast<std::int64_t>(values.size()));
    }
    static partial_result finish(payload&& p, bool blob)
    {
        if constexpr (is_bytes<V>) {
            data_point<shared_bytes> point{p.timestamp, own_copy(p.value), p.count};
            if (blob) return make_partial<alt::blob_point>(std::move(point));
            return make_partial<alt::string_point>(std::move(point));
        } else {
            return make_partial<alt::timestamp_point>(p);
        }
    }
};

template <typename V>
struct distinct_kernel {
    using payload =
        std::conditional_t<is_bytes<V>,
                           boost::unordered_flat_map<byte_handle, std::int64_t, byte_handle_hash, byte_handle_equal>,
                           value_counts<zdr::timespec>>;
    payload state{};
    void update(std::span<const zdr::timespec>, std::span<const V> values)
    {
        for (const V& v : values) {
            // A new key starts at 0 and is raised at once, so new and known keys take the same
            // path: a, b, a gives a 2 and b 1.
            auto [it, inserted] = state.try_emplace(v, 0);
            it->second = wrapping_add(it->second, 1);
        }
    }
    static partial_result finish(payload&& p, bool)
    {
        if constexpr (is_bytes<V>) {
            value_counts<shared_bytes> out;
            // The keys are already distinct by content, so the output size is known and no counts
            // need merging while the bytes are copied.
            out.reserve(p.size());
            for (const auto& [k, n] : p) out.emplace(own_copy(k), n);
            return make_partial<alt::counts_bytes>(std::move(out));
        } else {
            return make_partial<alt::counts_timestamp>(std::move(p));
        }
    }
};

// Rows may come out of time order: an earlier row becomes the first value,
// a later one the last, each counting a change when its value differs.
template <typename V>
struct adjacency_kernel {
    using payload = adjacent_count_record<V>;
    payload state{};
    void update(std::span<const zdr::timespec> timestamps, std::span<const V> values)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const V& v = values[i];
            const zdr::timespec& t = timestamps[i];
            // The first row is both ends of the sequence, so it sets first and last and counts no
            // change.
            if (state.count == 0) {
                state.count = 1;
                state.first = v;
                state.last = v;
                state.timestamp = t;
                state.changes = 0;
                continue;
            }
            // The only time held is that of the first value; a row at that time or later goes to
            // the other branch and becomes the last. Rows A at 20, B at 10, A at 30 go as follows:
            // B becomes the first with 1 change, then A equals the held last, leaving 1 change and
            // a count of 3.
            if (t < state.timestamp) {
                state.changes = wrapping_add(state.changes, same_value(v, state.first) ? 0 : 1);
                state.first = v;
                state.timestamp = t;
            } else {
                state.changes = wrapping_add(state.changes, same_value(state.last, v) ? 0 : 1);
                state.last = v;
            }
            state.count = wrapping_add(state.count, 1);
        }
    }
    static partial_result finish(payload&& p, bool)
    {
        if constexpr (is_bytes<V>) {
            adjacent_count_record<shared_bytes> out{p.count, own_copy(p.first), own_copy(p.last), p.timestamp,
                                                    p.changes};
            return make_partial<alt::adjacent_bytes>(std::move(out));
        } else {
            return make_partial<alt::adjacent_timestamp>(p);
        }
    }
};

// Appends values in row order without sorting them by time. The timestamp is that of the first row
// folded, which need not be the earliest.
template <typename V>
struct array_kernel {
    using element = std::conditional_t<is_bytes<V>, std::shared_ptr<const zdr::buffer>, zdr::timespec>;
    using payload = array_state<element>;
    // A GROUP BY store may pass null rows too (listed at their place).
    static constexpr bool keeps_nulls = true;
    payload state{};
    void update(std::span<const zdr::timespec> timestamps, std::span<const V> values)
    {
        // The null pointer marks a payload without rows, so a list is allocated only for groups
        // that receive one. timestamps[0] needs a run of at least one row.
        if (!state.values) {
            state.timestamp = timestamps[0];
            state.values = std::make_shared<zdr::result_vector<element>>();
        }
        state.values->insert(state.values->end(), values.begin(), values.end());
    }
    static partial_result finish(payload&& p, bool)
    {
        if constexpr (is_bytes<V>)
            return make_partial<alt::array_bytes>(std::move(p));
        else
            return make_partial<alt::array_timestamp>(std::move(p));
    }
};

} // namespace zdr::aggregation::value_kernels
