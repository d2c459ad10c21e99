// The engines of the window kernels, one per family of aggregation kernels:
// each moves a window over a partition's rows and hands the value of each
// row's window to a sink (window_sinks.hpp). Internal to the window kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/executor/row_folds.hpp"
#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/grouped/value_kernels.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/query_results/windows/window_refold.hpp"
#include "zdr/query_results/windows/window_sinks.hpp"
#include "zdr/query_results/windows/window_sum_engine.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::windows::kernel_detail {

inline bool is_select_code(std::size_t code) noexcept
{
    using k = ag::aggregation_kernel;
    const auto kernel = static_cast<k>(code);
    return kernel == k::abs_min || kernel == k::abs_max || kernel == k::first || kernel == k::last ||
           kernel == k::max || kernel == k::min;
}

// ---------------------------------------------------------------------------
// The selecting kinds (first, last, min, max, abs_min, abs_max): a queue of
// the window's candidate rows, best first; a row that beats the newest
// candidates removes them, so each row enters and leaves the queue once.

template <typename V>
class select_engine {
public:
    select_engine(std::size_t code, std::uint8_t kind, std::size_t storage) : code_{code}
    {
        using k = ag::aggregation_kernel;
        kernel_ = static_cast<k>(code);
        const auto plain = [&](kind_t a) { return kind == static_cast<std::uint8_t>(a); };
        if (storage == storage_of_value<V>() &&
            (plain(kind_t::first) || plain(kind_t::last) || plain(kind_t::min) || plain(kind_t::max) ||
             plain(kind_t::abs_min) || plain(kind_t::abs_max)))
            direct_ = output_mode::value;
        else if (storage == timestamp_storage &&
                 (plain(kind_t::first_timestamp) || plain(kind_t::last_timestamp) || plain(kind_t::min_timestamp) ||
                  plain(kind_t::max_timestamp) || plain(kind_t::abs_min_timestamp) || plain(kind_t::abs_max_timestamp)))
            direct_ = output_mode::timestamp;
    }

    void start(std::span<const zdr::timespec> ts, std::span<const V> values)
    {
        ts_ = ts;
        values_ = values;
        queue_.resize(values.size());
        clear();
    }

    void advance(std::uint64_t lo, std::uint64_t hi)
    {
        if (lo < lo_ || hi < hi_ || lo >= hi_) {
            clear();
            lo_ = hi_ = lo;
        }
        for (; hi_ < hi; ++hi_) {
            if (is_null_value(values_[hi_])) continue;
            ++count_;
            while (tail_ > head_ && beats(hi_, queue_[tail_ - 1])) --tail_;
            queue_[tail_++] = hi_;
        }
        for (; lo_ < lo; ++lo_)
            if (!is_null_value(values_[lo_])) --count_;
        while (head_ < tail_ && queue_[head_] < lo) ++head_;
    }

    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        if (head_ == tail_) {
            sink.put_empty(i);
            return;
        }
        const std::uint64_t best = queue_[head_];
        if (direct_ == output_mode::value) {
            sink.put_value(i, values_[best]);
            return;
        }
        if (direct_ == output_mode::timestamp) {
            sink.put_value(i, ts_[best]);
            return;
        }
        using k = ag::aggregation_kernel;
        const std::int64_t count = kernel_ == k::first || kernel_ == k::last ? 1 : count_;
        constexpr std::size_t alternative = std::is_same_v<V, std::int64_t> ? ag::alt::int64_point
                                            : std::is_same_v<V, double>     ? ag::alt::double_point
                                                                            : ag::alt::timestamp_point;
        partial_result state = ag::make_partial<alternative>(ag::data_point<V>{ts_[best], values_[best], count});
        sink.put_state(i, state);
    }

    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        sink.put_empty(i);
    }

    [[nodiscard]] bool direct() const noexcept { return direct_ != output_mode::none; }
    [[nodiscard]] bool reads_times() const noexcept
    {
        using k = ag::aggregation_kernel;
        return direct_ != output_mode::value || kernel_ == k::first || kernel_ == k::last;
    }

private:
    enum class output_mode : std::uint8_t { none, value, timestamp };

    void clear() noexcept
    {
        head_ = tail_ = 0;
        count_ = 0;
        lo_ = hi_ = 0;
    }

    // As GROUP BY measures it: times by their distance from the epoch.
    static auto magnitude(const V& v) noexcept
    {
        if constexpr (std::is_same_v<V, zdr::timespec>)
            return ag::value_kernels::time_magnitude(v);
        else
            return ag::kernels::magnitude(v);
    }

    // Whether the newer row `a` takes the place of the older row `b`: ties
    // keep the older row, except for last, where the later row wins.
    [[nodiscard]] bool beats(std::uint64_t a, std::uint64_t b) const noexcept
    {
        using k = ag::aggregation_kernel;
        switch (kernel_) {
        case k::first: return ts_[a] < ts_[b];
        case k::last: return !(ts_[a] < ts_[b]);
        case k::max: return values_[b] < values_[a];
        case k::min: return values_[a] < values_[b];
        case k::abs_min: return magnitude(values_[a]) < magnitude(values_[b]);
        case k::abs_max: return magnitude(values_[b]) < magnitude(values_[a]);
        default: return false;
        }
    }

    std::size_t code_;
    ag::aggregation_kernel kernel_{};
    output_mode direct_ = output_mode::none;
    std::span<const zdr::timespec> ts_;
    std::span<const V> values_;
    std::vector<std::uint64_t> queue_;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
    std::int64_t count_ = 0;
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

// ---------------------------------------------------------------------------
// Distinct values (distinct_count, median, histogram): the window's
// value-to-count map itself, each entering row counted in, each leaving row
// counted out.

template <typename V>
class counts_engine {
public:
    counts_engine(std::uint8_t kind, std::size_t storage)
        : direct_{kind == static_cast<std::uint8_t>(kind_t::distinct_count) && storage == int64_storage}
    {}

    [[nodiscard]] bool direct() const noexcept { return direct_; }
    [[nodiscard]] static constexpr bool reads_times() noexcept { return false; }

    void start(std::span<const zdr::timespec>, std::span<const V> values)
    {
        values_ = values;
        clear();
    }

    void advance(std::uint64_t lo, std::uint64_t hi)
    {
        // As the sums: moved by the rows that enter and leave, either way.
        if (lo >= hi_ || hi <= lo_) {
            clear();
            lo_ = hi_ = lo;
        }
        for (; hi_ < hi; ++hi_) count_in(values_[hi_]);
        for (; lo_ > lo; --lo_) count_in(values_[lo_ - 1]);
        for (; hi_ > hi; --hi_) count_out(values_[hi_ - 1]);
        for (; lo_ < lo; ++lo_) count_out(values_[lo_]);
    }

    void count_in(const V& v)
    {
        if (!is_null_value(v)) ++counts_[v];
    }

    void count_out(const V& v)
    {
        if (is_null_value(v)) return;
        const auto at = counts_.find(v);
        if (--at->second == 0) counts_.erase(at);
    }

    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        if (counts_.empty()) {
            sink.put_empty(i);
            return;
        }
        if (direct_) {
            sink.put_value(i, static_cast<std::int64_t>(counts_.size()));
            return;
        }
        constexpr std::size_t alternative =
            std::is_same_v<V, std::int64_t> ? ag::alt::counts_int64 : ag::alt::counts_double;
        partial_result state = ag::make_partial<alternative>(counts_);
        sink.put_state(i, state);
    }

    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        sink.put_empty(i);
    }

private:
    void clear()
    {
        counts_.clear();
        lo_ = hi_ = 0;
    }

    bool direct_;
    std::span<const V> values_;
    ag::value_counts<V> counts_;
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

// ---------------------------------------------------------------------------
// Every other kind: the states of the kernel, combined over two stacks. The
// newer rows of the window are folded into one live state (the back); the
// older rows are held as the states of their suffixes (the front), made when
// the window's start passes the back's first row. Each row is folded into
// the back once and into the front once, and each output combines one front
// state with the back state.

template <typename V>
class stacked_engine {
public:
    [[nodiscard]] static constexpr bool direct() noexcept { return false; }
    [[nodiscard]] static constexpr bool reads_times() noexcept { return true; }
    stacked_engine(std::size_t code, bool blob) : code_{code}, back_{code, blob}, single_{code, blob} {}

    void start(std::span<const zdr::timespec> ts, std::span<const V> values)
    {
        ts_ = ts;
        values_ = values;
        clear();
    }

    void advance(std::uint64_t lo, std::uint64_t hi)
    {
        if (lo < lo_ || hi < hi_ || lo >= hi_) {
            clear();
            lo_ = hi_ = back_lo_ = front_lo_ = lo;
        }
        if (hi > hi_) {
            back_.store().update(back_.zeros(hi - hi_), ts_.subspan(hi_, hi - hi_), values_.subspan(hi_, hi - hi_));
            hi_ = hi;
        }
        lo_ = lo;
        if (lo_ > back_lo_) flip();
    }

    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        partial_result back = back_.store().state(0);
        if (lo_ < back_lo_) {
            const partial_result& front = front_[lo_ - front_lo_];
            if (back.index() != ag::alt::empty) {
                partial_result both = ag::merge_state(code_, front, back);
                sink.put_state(i, both);
                return;
            }
            partial_result copy = front;
            sink.put_state(i, copy);
            return;
        }
        sink.put_state(i, back);
    }

    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        sink.put_empty(i);
    }

private:
    void clear()
    {
        (void)back_.store().take(0);
        front_.clear();
        lo_ = hi_ = back_lo_ = front_lo_ = 0;
    }

    // The rows [lo_, hi_) become the front: the state of each suffix, made
    // from the newest row back; the back starts empty at hi_.
    void flip()
    {
        front_.clear();
        front_.resize(hi_ - lo_);
        front_lo_ = lo_;
        partial_result suffix;
        for (std::uint64_t j = hi_; j-- > lo_;) {
            partial_result row = single(j);
            suffix = suffix.index() == ag::alt::empty ? std::move(row)
                     : row.index() == ag::alt::empty  ? std::move(suffix)
                                                      : ag::merge_state(code_, row, suffix);
            front_[j - lo_] = suffix;
        }
        (void)back_.store().take(0);
        back_lo_ = hi_;
    }

    [[nodiscard]] partial_result single(std::uint64_t j)
    {
        if (is_null_value(values_[j])) return {};
        if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
            return ag::accumulate_row(code_, partial_result{}, ts_[j], values_[j]);
        } else {
            single_.store().update(single_.zeros(1), ts_.subspan(j, 1), values_.subspan(j, 1));
            return single_.store().take(0);
        }
    }

    std::size_t code_;
    std::span<const zdr::timespec> ts_;
    std::span<const V> values_;
    refold<V> back_;
    refold<V> single_;
    std::vector<partial_result> front_;
    std::uint64_t front_lo_ = 0; // the row of front_[0]
    std::uint64_t back_lo_ = 0;  // the first row of the back
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

// Array collection: the state is as large as the window, so each window is
// collected anew from its rows (the cost of the output itself).
template <typename V>
class collect_engine {
public:
    [[nodiscard]] static constexpr bool direct() noexcept { return false; }
    [[nodiscard]] static constexpr bool reads_times() noexcept { return true; }
    collect_engine(std::size_t code, bool blob) : fold_{code, blob} {}

    void start(std::span<const zdr::timespec> ts, std::span<const V> values)
    {
        ts_ = ts;
        values_ = values;
    }
    void advance(std::uint64_t lo, std::uint64_t hi) { state_ = fold_.fold(ts_, values_, lo, hi); }
    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        partial_result copy = state_;
        sink.put_state(i, copy);
    }
    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        sink.put_empty(i);
    }

private:
    refold<V> fold_;
    std::span<const zdr::timespec> ts_;
    std::span<const V> values_;
    partial_result state_;
};

// The bare column (no aggregation) selects nothing: every window is empty.
// Storages without any fold: every window that holds a row is invalid.
class constant_engine {
public:
    [[nodiscard]] static constexpr bool direct() noexcept { return false; }
    [[nodiscard]] static constexpr bool reads_times() noexcept { return true; }
    explicit constant_engine(bool invalid) : invalid_{invalid} {}
    void advance(std::uint64_t, std::uint64_t) {}
    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        partial_result state = invalid_ ? ag::make_invalid() : partial_result{};
        sink.put_state(i, state);
    }
    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        sink.put_empty(i);
    }

private:
    bool invalid_;
};

// Calls f with the engine of kernel `code` for values V, an output of
// aggregation kind `kind` and storage index `storage`.
template <typename V, typename F>
void with_engine(std::size_t code, std::uint8_t kind, std::size_t storage, bool blob, F&& f)
{
    using k = ag::aggregation_kernel;
    if (static_cast<k>(code) == k::none) {
        constant_engine engine{false};
        f(engine);
        return;
    }
    if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
        if (is_sum_code(code)) {
            sum_engine<V> engine(code, kind, storage);
            f(engine);
            return;
        }
    }
    if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
        if (static_cast<k>(code) == k::value_counts) {
            counts_engine<V> engine(kind, storage);
            f(engine);
            return;
        }
    }
    if constexpr (!std::is_same_v<V, buffer_handle>) {
        if (is_select_code(code)) {
            select_engine<V> engine(code, kind, storage);
            f(engine);
            return;
        }
    }
    if (static_cast<k>(code) == k::array_accum) {
        collect_engine<V> engine(code, blob);
        f(engine);
        return;
    }
    stacked_engine<V> engine(code, blob);
    f(engine);
}

} // namespace zdr::query::windows::kernel_detail
