// The window engine of sums, counts and moments (window_engines.hpp).
// Internal to the window kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/query_results/windows/window_refold.hpp"
#include "zdr/query_results/windows/window_sinks.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::windows::kernel_detail {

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

} // namespace zdr::query::windows::kernel_detail
