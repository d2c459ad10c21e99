#include "zdr/query_results/operations/moving_windows.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

#include <boost/circular_buffer.hpp>

#include "zdr/serialization/null_values.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

namespace {

template <typename T>
T add(T a, T b) noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    else
        return a + b;
}

template <typename T>
T subtract(T a, T b) noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    else
        return a - b;
}

// The mean of a running sum over `count` (at least 1) values; int64 truncates.
template <typename T>
T mean(T sum, std::size_t count) noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return sum / static_cast<std::int64_t>(count);
    else
        return sum / static_cast<double>(count);
}

// `candidate` yields to `v` for the extreme of `f` (min or max).
template <typename T>
bool better(window_function f, T v, T candidate) noexcept
{
    if (is_null_value(v)) return false;
    if (is_null_value(candidate)) return true;
    return f == window_function::min ? v < candidate : v > candidate;
}

template <typename T>
std::size_t first_value(std::span<T> values) noexcept
{
    std::size_t k = 0;
    while (k < values.size() && is_null_value(values[k])) ++k;
    return k;
}

bool before(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// t_e + w <= t_i: the entry has left the window of the row at t_i.
bool left_window(zdr::timespec entry, const zdr::timespec& length, const zdr::timespec& row) noexcept
{
    zdr::time::add_duration(entry, length);
    return !before(row, entry);
}

template <typename T>
void rows_sum(window_function f, std::span<T> values, std::size_t k, std::size_t slots)
{
    boost::circular_buffer<T> ring(slots);
    T s{};
    std::size_t c = 0;
    for (std::size_t i = k; i < values.size(); ++i) {
        const T v = values[i];
        if (!is_null_value(v)) {
            s = add(s, v);
            ++c;
        }
        if (ring.full()) {
            const T o = ring.front();
            if (!is_null_value(o)) {
                s = subtract(s, o);
                --c;
            }
        }
        ring.push_back(v);
        if (c != 0) values[i] = f == window_function::average ? mean(s, c) : s;
    }
}

template <typename T>
void rows_extreme(window_function f, std::span<T> values, std::size_t k, std::size_t slots, std::uint64_t n)
{
    boost::circular_buffer<T> ring(slots);
    T x = values[k];
    std::size_t b = k;
    ring.push_back(x);
    for (std::size_t i = k + 1; i < values.size(); ++i) {
        const T v = values[i];
        ring.push_back(v);
        if (better(f, v, x)) {
            x = v;
            b = i;
        } else if (static_cast<std::uint64_t>(i - b) >= n) {
            // The extreme has left the window: the newest of equal values
            // wins, and a window of nulls yields its newest entry.
            std::size_t best = ring.size() - 1;
            for (std::size_t j = ring.size() - 1; j-- > 0;)
                if (better(f, ring[j], ring[best])) best = j;
            x = ring[best];
            b = i - (ring.size() - 1 - best);
        }
        values[i] = x;
    }
}

template <typename T>
void duration_sum(window_function f, std::span<const zdr::timespec> timestamps, std::span<T> values, std::size_t k,
                  const zdr::timespec& length)
{
    std::deque<std::pair<zdr::timespec, T>> queue{{timestamps[k], values[k]}};
    T s = values[k];
    for (std::size_t i = k + 1; i < values.size(); ++i) {
        while (!queue.empty() && left_window(queue.front().first, length, timestamps[i])) {
            s = subtract(s, queue.front().second);
            queue.pop_front();
        }
        const T v = values[i];
        if (!is_null_value(v)) {
            queue.emplace_back(timestamps[i], v);
            s = add(s, v);
        }
        if (!queue.empty()) values[i] = f == window_function::average ? mean(s, queue.size()) : s;
    }
}

template <typename T>
void duration_extreme(window_function f, std::span<const zdr::timespec> timestamps, std::span<T> values, std::size_t k,
                      const zdr::timespec& length)
{
    std::deque<std::pair<zdr::timespec, T>> queue{{timestamps[k], values[k]}};
    T x = values[k];
    zdr::timespec tx = timestamps[k];
    for (std::size_t i = k + 1; i < values.size(); ++i) {
        while (!queue.empty() && left_window(queue.front().first, length, timestamps[i])) queue.pop_front();
        const T v = values[i];
        queue.emplace_back(timestamps[i], v);
        if (better(f, v, x)) {
            x = v;
            tx = timestamps[i];
        } else if (left_window(tx, length, timestamps[i])) {
            std::size_t best = queue.size() - 1;
            for (std::size_t j = queue.size() - 1; j-- > 0;)
                if (better(f, queue[j].second, queue[best].second)) best = j;
            x = queue[best].second;
            tx = queue[best].first;
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(best));
        }
        values[i] = x;
    }
}

} // namespace

template <typename T>
void moving_window_rows(window_function f, std::span<T> values, std::uint64_t n)
{
    const std::size_t k = first_value(values);
    if (k == values.size() || n == 0) return;
    const std::size_t rows = values.size() - k;
    const std::size_t slots = n < rows ? static_cast<std::size_t>(n) : rows;
    if (f == window_function::average || f == window_function::sum)
        rows_sum(f, values, k, slots);
    else
        rows_extreme(f, values, k, slots, n);
}

template <typename T>
void moving_window_duration(window_function f, std::span<const zdr::timespec> timestamps, std::span<T> values,
                            const zdr::timespec& length)
{
    const std::size_t k = first_value(values);
    if (k == values.size()) return;
    if (f == window_function::average || f == window_function::sum)
        duration_sum(f, timestamps, values, k, length);
    else
        duration_extreme(f, timestamps, values, k, length);
}

template void moving_window_rows(window_function, std::span<std::int64_t>, std::uint64_t);
template void moving_window_rows(window_function, std::span<double>, std::uint64_t);
template void moving_window_duration(window_function, std::span<const zdr::timespec>, std::span<std::int64_t>,
                                     const zdr::timespec&);
template void moving_window_duration(window_function, std::span<const zdr::timespec>, std::span<double>,
                                     const zdr::timespec&);

} // namespace zdr::query
