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
#include "zdr/query_results/windows/window_sinks.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::windows::kernel_detail {

template <typename V>
constexpr ag::value_kind value_kind_of() noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>)
        return ag::value_kind::int64;
    else if constexpr (std::is_same_v<V, double>)
        return ag::value_kind::double_value;
    else if constexpr (std::is_same_v<V, zdr::timespec>)
        return ag::value_kind::timestamp;
    else
        return ag::value_kind::bytes;
}

// ---------------------------------------------------------------------------
// Sums, counts and moments: the entering rows are added and the leaving ones
// subtracted. Double sums are compensated (Neumaier), so that a long sweep
// does not drift from the sum of the rows it covers; infinite terms are
// counted apart, since inf - inf would poison the running sum. A window whose
// terms are infinite of both signs, or whose sum overflows, is folded anew
// from its rows, as the kernel folds it.

struct compensated {
    double sum = 0.0;
    double carry = 0.0;
    std::int64_t positive_infinite = 0;
    std::int64_t negative_infinite = 0;

    void add(double x) noexcept
    {
        if (std::isinf(x)) {
            (x > 0 ? positive_infinite : negative_infinite) += 1;
            return;
        }
        step(sum, carry, x);
    }
    // `sum` + a finite `x`, its rounding error added to `carry`.
    static void step(double& sum, double& carry, double x) noexcept
    {
        const double t = sum + x;
        carry += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    void remove(double x) noexcept
    {
        if (std::isinf(x)) {
            (x > 0 ? positive_infinite : negative_infinite) -= 1;
            return;
        }
        add(-x);
    }
    // False when the sum has no value of its own (see above).
    [[nodiscard]] bool value(double& out) const noexcept
    {
        if (positive_infinite > 0 && negative_infinite > 0) return false;
        if (positive_infinite > 0) {
            out = HUGE_VAL;
            return true;
        }
        if (negative_infinite > 0) {
            out = -HUGE_VAL;
            return true;
        }
        out = sum + carry;
        return std::isfinite(out);
    }
};

inline bool is_sum_code(std::size_t code) noexcept
{
    using k = ag::aggregation_kernel;
    const auto kernel = static_cast<k>(code);
    return kernel == k::count || kernel == k::harmonic_mean || kernel == k::kurtosis || kernel == k::skewness ||
           kernel == k::sum_of_squares || kernel == k::sum || kernel == k::sum_of_abs || kernel == k::variance;
}

inline bool is_select_code(std::size_t code) noexcept
{
    using k = ag::aggregation_kernel;
    const auto kernel = static_cast<k>(code);
    return kernel == k::abs_min || kernel == k::abs_max || kernel == k::first || kernel == k::last ||
           kernel == k::max || kernel == k::min;
}

// The state of rows [lo, hi) folded anew by the kernel: the reference form
// every faster path falls back to.
template <typename V>
class refold {
public:
    refold(std::size_t code, bool blob) : code_{code}, blob_{blob} {}

    [[nodiscard]] partial_result fold(std::span<const zdr::timespec> ts, std::span<const V> values, std::uint64_t lo,
                                      std::uint64_t hi)
    {
        if (!store_) store_ = ag::make_grouped_states(code_, value_kind_of<V>(), blob_);
        constexpr std::uint64_t chunk = 4096;
        if (zeros_.empty()) zeros_.assign(chunk, 0);
        // Callers whose kernel reads no times may have left them out.
        if (ts.empty() && no_times_.empty()) no_times_.assign(chunk, zdr::null_timespec);
        for (std::uint64_t at = lo; at < hi; at += chunk) {
            const std::uint64_t m = std::min(chunk, hi - at);
            store_->update(std::span<const ag::group_index>(zeros_.data(), m),
                           ts.empty() ? std::span<const zdr::timespec>(no_times_.data(), m) : ts.subspan(at, m),
                           values.subspan(at, m));
        }
        return store_->take(0);
    }

    // A store the caller folds into itself.
    [[nodiscard]] ag::grouped_states& store()
    {
        if (!store_) store_ = ag::make_grouped_states(code_, value_kind_of<V>(), blob_);
        return *store_;
    }

    [[nodiscard]] std::span<const ag::group_index> zeros(std::uint64_t m)
    {
        if (zeros_.size() < m) zeros_.assign(std::max<std::uint64_t>(m, 4096), 0);
        return {zeros_.data(), m};
    }

private:
    std::size_t code_;
    bool blob_;
    std::unique_ptr<ag::grouped_states> store_;
    std::vector<ag::group_index> zeros_;
    std::vector<zdr::timespec> no_times_;
};

template <typename V>
class sum_engine {
public:
    sum_engine(std::size_t code, std::uint8_t kind, std::size_t storage) : code_{code}, refold_{code, false}
    {
        using k = ag::aggregation_kernel;
        const auto kernel = static_cast<k>(code);
        powers_ = kernel == k::kurtosis ? 4 : kernel == k::skewness ? 3 : kernel == k::variance ? 2 : 1;
        moments_ = kernel == k::kurtosis || kernel == k::skewness || kernel == k::variance;
        const bool own_storage = storage == storage_of_value<V>();
        if (kernel == k::count && kind == static_cast<std::uint8_t>(kind_t::count) && storage == int64_storage)
            direct_ = output_mode::count;
        else if (kernel == k::sum && kind == static_cast<std::uint8_t>(kind_t::sum) && own_storage)
            direct_ = output_mode::sum;
        else if (kernel == k::sum && kind == static_cast<std::uint8_t>(kind_t::arithmetic_mean) && own_storage)
            direct_ = output_mode::mean;
    }

    void start(std::span<const zdr::timespec> ts, std::span<const V> values)
    {
        ts_ = ts;
        values_ = values;
        clear();
    }

    void advance(std::uint64_t lo, std::uint64_t hi)
    {
        // A running sum that overflowed cannot lose the rows that made it
        // overflow: the window is summed anew, as is one that shares no row
        // with the last. Otherwise the window moves by the rows that enter
        // and leave, forward or back (rows out of time order).
        if (lo >= hi_ || hi <= lo_ || overflowed()) {
            clear();
            lo_ = hi_ = lo;
        }
        for (; hi_ < hi; ++hi_) enter(values_[hi_], 1);
        for (; lo_ > lo; --lo_) enter(values_[lo_ - 1], 1);
        for (; hi_ > hi; --hi_) enter(values_[hi_ - 1], -1);
        for (; lo_ < lo; ++lo_) enter(values_[lo_], -1);
    }

    template <typename Sink>
    void emit(std::uint64_t i, Sink& sink)
    {
        if (direct_ == output_mode::count) {
            sink.put_value(i, count_);
            return;
        }
        if (count_ == 0) {
            sink.put_empty(i);
            return;
        }
        if constexpr (std::is_same_v<V, std::int64_t>) {
            // The int64 sum and mean are the wrapping int64 sum's.
            if (direct_ != output_mode::none) {
                sink.put_value(i, direct_ == output_mode::sum ? int_sum_ : int_sum_ / count_);
                return;
            }
        }
        double s[4] = {};
        bool exact = true;
        for (int p = 0; p < powers_; ++p) exact = sums_[p].value(s[p]) && exact;
        if constexpr (std::is_same_v<V, double>) {
            if (direct_ != output_mode::none) {
                if (!exact) {
                    // The kernel's own sum of the window's rows, in row order.
                    const partial_result folded = refold_.fold(ts_, values_, lo_, hi_);
                    const auto* sum = std::get_if<ag::alt::count_double>(&folded.as_variant());
                    s[0] = sum != nullptr ? sum->value : std::nan("");
                }
                sink.put_value(i, direct_ == output_mode::sum ? s[0] : s[0] / static_cast<double>(count_));
                return;
            }
        }
        partial_result state = exact ? make_state(s) : refold_.fold(ts_, values_, lo_, hi_);
        sink.put_state(i, state);
    }

    // Whether sweep_rows() serves this engine: a plain sum or mean.
    [[nodiscard]] bool slides_rows() const noexcept
    {
        return direct_ == output_mode::sum || direct_ == output_mode::mean;
    }

    // The windows of a rows frame over n rows, row i's being
    // [i - min(preceding, i), i + 1 + min(following, n - 1 - i)): both ends
    // only move forward, so nothing is searched per row, and each value is
    // made in line. The rows enter and leave in the order advance() takes
    // them and each value is emit()'s, so every row's value is the one the
    // general sweep gives, bit for bit.
    template <typename Sink>
    void sweep_rows(std::uint64_t preceding, std::uint64_t following, std::uint64_t n, Sink& sink)
    {
        // The window's state is a local through the loop: the sink's stores
        // might alias the members, which would keep the running sum in
        // memory and each row waiting on the store of the one before.
        const bool sum = direct_ == output_mode::sum;
        const V* const values = values_.data();
        window_sum w;
        // Rows whose window is a full one moved on by a row.
        const std::uint64_t steady_from = preceding < n ? preceding + 1 : n;
        const std::uint64_t steady_to = following < n ? n - following : 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<V, double>) {
                if (i >= steady_from && i < steady_to && preceding + following != 0 && w.lo + preceding + 1 == i &&
                    w.hi == i + following) {
                    i = slide(i, steady_to, preceding, following, w.acc, w.count, sum, sink);
                    w.lo = i - 1 - preceding;
                    w.hi = i + following;
                    if (i == n) break;
                }
            }
            const std::uint64_t lo = i - std::min(preceding, i);
            const std::uint64_t hi = i + 1 + std::min(following, n - 1 - i);
            if (i == 0 || lo != w.lo || hi != w.hi) {
                if (lo >= w.hi || hi <= w.lo || !std::isfinite(w.acc.sum) || !std::isfinite(w.acc.carry))
                    w = {.lo = lo, .hi = lo};
                for (; w.hi < hi; ++w.hi) w.move(values[w.hi], true);
                for (; w.lo < lo; ++w.lo) w.move(values[w.lo], false);
            }
            if (w.count == 0) {
                sink.put_empty(i);
                continue;
            }
            if constexpr (std::is_same_v<V, std::int64_t>) {
                sink.put_value(i, sum ? w.int_sum : w.int_sum / w.count);
            } else {
                double s = 0.0;
                if (!w.acc.value(s)) {
                    // The kernel's own sum of the window's rows, in row order.
                    const partial_result folded = refold_.fold(ts_, values_, w.lo, w.hi);
                    const auto* folded_sum = std::get_if<ag::alt::count_double>(&folded.as_variant());
                    s = folded_sum != nullptr ? folded_sum->value : std::nan("");
                }
                sink.put_value(i, sum ? s : s / static_cast<double>(w.count));
            }
        }
        sums_[0] = w.acc;
        count_ = w.count;
        int_sum_ = w.int_sum;
        lo_ = w.lo;
        hi_ = w.hi;
    }

    // Rows [i, end) of a double sum or mean, while the window of row i - 1
    // is held in `acc` and each row's window is the last one moved on by a
    // row (overlapping it): one row enters and one leaves, both finite, and
    // the sum stays finite. These are the steps the loop above takes, in its
    // order, without its checks for nulls, infinite terms and window ends.
    // Returns the first row not written.
    template <typename Sink>
    [[nodiscard]] std::uint64_t slide(std::uint64_t i, std::uint64_t end, std::uint64_t preceding,
                                      std::uint64_t following, compensated& acc, std::int64_t count, bool sum,
                                      Sink& sink) const
    {
        if (acc.positive_infinite != 0 || acc.negative_infinite != 0 || !std::isfinite(acc.sum) ||
            !std::isfinite(acc.carry))
            return i;
        const double* const values = values_.data();
        const double rows = static_cast<double>(count);
        double total = acc.sum;
        double carry = acc.carry;
        for (; i < end; ++i) {
            const double entering = values[i + following];
            const double leaving = values[i - 1 - preceding];
            if (!std::isfinite(entering) || !std::isfinite(leaving)) break;
            double t = total;
            double c = carry;
            compensated::step(t, c, entering);
            compensated::step(t, c, -leaving);
            // Not finite: the loop above takes the row, and folds it anew.
            const double s = t + c;
            if (!std::isfinite(s)) break;
            total = t;
            carry = c;
            sink.put_value(i, sum ? s : s / rows);
        }
        acc.sum = total;
        acc.carry = carry;
        return i;
    }

    // Every row's value is a plain value of the output's storage.
    [[nodiscard]] bool direct() const noexcept { return direct_ != output_mode::none; }
    // Plain sums never read the row timestamps.
    [[nodiscard]] static constexpr bool reads_times() noexcept { return false; }

    template <typename Sink>
    void emit_empty(std::uint64_t i, Sink& sink)
    {
        if (direct_ == output_mode::count)
            sink.put_value(i, std::int64_t{0});
        else
            sink.put_empty(i);
    }

private:
    enum class output_mode : std::uint8_t { none, count, sum, mean };

    // A plain sum's window, rows [lo, hi), as sweep_rows() moves it.
    struct window_sum {
        compensated acc{};
        std::int64_t count = 0;
        std::int64_t int_sum = 0;
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;

        void move(const V& v, bool entering) noexcept
        {
            if (is_null_value(v)) return;
            count += entering ? 1 : -1;
            if constexpr (std::is_same_v<V, std::int64_t>) {
                int_sum = entering ? time::detail::wrapping_add(int_sum, v) : time::detail::wrapping_sub(int_sum, v);
                entering ? acc.add(static_cast<double>(v)) : acc.remove(static_cast<double>(v));
            } else {
                entering ? acc.add(v) : acc.remove(v);
            }
        }
    };

    void clear() noexcept
    {
        count_ = 0;
        int_sum_ = 0;
        for (auto& s : sums_) s = compensated{};
        lo_ = hi_ = 0;
    }

    [[nodiscard]] bool overflowed() const noexcept
    {
        for (int p = 0; p < powers_; ++p)
            if (!std::isfinite(sums_[p].sum) || !std::isfinite(sums_[p].carry)) return true;
        return false;
    }

    // sign +1: the row enters the window; -1: it leaves.
    void enter(const V& v, int sign) noexcept
    {
        using k = ag::aggregation_kernel;
        if (is_null_value(v)) return;
        count_ += sign;
        const auto kernel = static_cast<k>(code_);
        if (kernel == k::count) return;
        double term = 0.0;
        if constexpr (std::is_same_v<V, std::int64_t>) {
            std::int64_t int_term = v;
            if (kernel == k::sum_of_squares) int_term = time::detail::wrapping_mul(v, v);
            if (kernel == k::sum_of_abs) int_term = ag::kernels::abs_wrapping(v);
            int_sum_ = sign > 0 ? time::detail::wrapping_add(int_sum_, int_term)
                                : time::detail::wrapping_sub(int_sum_, int_term);
            term = kernel == k::harmonic_mean ? 1.0 / static_cast<double>(v) : static_cast<double>(int_term);
        } else {
            term = kernel == k::sum_of_squares  ? v * v
                   : kernel == k::sum_of_abs    ? std::fabs(v)
                   : kernel == k::harmonic_mean ? 1.0 / v
                                                : v;
        }
        if (!moments_) {
            sign > 0 ? sums_[0].add(term) : sums_[0].remove(term);
            return;
        }
        double power = term;
        for (int p = 0; p < powers_; ++p) {
            sign > 0 ? sums_[p].add(power) : sums_[p].remove(power);
            power *= term;
        }
    }

    [[nodiscard]] partial_result make_state(const double* s) const
    {
        using k = ag::aggregation_kernel;
        switch (static_cast<k>(code_)) {
        case k::count: return ag::make_partial<ag::alt::count>(ag::count_state{count_});
        case k::harmonic_mean: return ag::make_partial<ag::alt::count_double>(ag::count_value<double>{count_, s[0]});
        case k::variance: return ag::make_partial<ag::alt::variance>(ag::power_sums<2>{count_, {s[0], s[1]}});
        case k::skewness: return ag::make_partial<ag::alt::skewness>(ag::power_sums<3>{count_, {s[0], s[1], s[2]}});
        case k::kurtosis:
            return ag::make_partial<ag::alt::kurtosis>(ag::power_sums<4>{count_, {s[0], s[1], s[2], s[3]}});
        default: break;
        }
        if constexpr (std::is_same_v<V, std::int64_t>)
            return ag::make_partial<ag::alt::count_double_int64>(ag::count_double_int64{count_, s[0], int_sum_});
        else
            return ag::make_partial<ag::alt::count_double>(ag::count_value<double>{count_, s[0]});
    }

    std::size_t code_;
    int powers_ = 1;
    bool moments_ = false;
    output_mode direct_ = output_mode::none;
    std::span<const zdr::timespec> ts_;
    std::span<const V> values_;
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
    std::int64_t count_ = 0;
    std::int64_t int_sum_ = 0;
    compensated sums_[4];
    refold<V> refold_;
};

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
