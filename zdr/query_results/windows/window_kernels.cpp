#include "zdr/query_results/windows/window_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/executor/row_folds.hpp"
#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/grouped/value_kernels.hpp"
#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/windows/window_values.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query {

namespace {

namespace ag = zdr::aggregation;
using ag::partial_result;
using kind_t = zdr::aggregation_type;

constexpr std::int64_t nanos = 1'000'000'000;
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// ---------------------------------------------------------------------------
// Time arithmetic of the frame bounds. Bounds saturate at the ends of the
// 64-bit second range: a wrapped bound would turn a huge window into an empty
// one (or the reverse).

zdr::timespec from_nanoseconds(__int128 total) noexcept
{
    __int128 s = total / nanos;
    __int128 n = total % nanos;
    if (n < 0) {
        n += nanos;
        --s;
    }
    if (s > largest) return {largest, nanos - 1};
    if (s < smallest) return {smallest, 0};
    return {static_cast<std::int64_t>(s), static_cast<std::int64_t>(n)};
}

__int128 to_nanoseconds(const zdr::timespec& t) noexcept
{
    return static_cast<__int128>(t.tv_sec) * nanos + t.tv_nsec;
}

// The civil calendar serves points and steps within these limits; beyond
// them a calendar step has its average length (a year of 31,556,952 s).
constexpr std::int64_t civil_seconds_limit = std::int64_t{1} << 40; // about 34,000 years
constexpr std::int32_t civil_step_limit = 100'000;

zdr::timespec moved(const zdr::timespec& t, const time::duration& d) noexcept
{
    if (!time::has_calendar_part(d)) return from_nanoseconds(to_nanoseconds(t) + to_nanoseconds(d.exact));
    const bool civil = t.tv_sec < civil_seconds_limit && t.tv_sec > -civil_seconds_limit && t.tv_nsec >= 0 &&
                       t.tv_nsec < nanos && std::abs(static_cast<std::int64_t>(d.years)) < civil_step_limit &&
                       std::abs(static_cast<std::int64_t>(d.months)) < 12 * civil_step_limit &&
                       std::abs(static_cast<std::int64_t>(d.days)) < 366 * civil_step_limit;
    if (civil) {
        zdr::timespec out{};
        time::add_interval(out, t, d);
        return out;
    }
    const __int128 step = d.years != 0    ? static_cast<__int128>(d.years) * 31'556'952
                          : d.months != 0 ? static_cast<__int128>(d.months) * 2'629'746
                                          : static_cast<__int128>(d.days) * 86'400;
    return from_nanoseconds(to_nanoseconds(t) + step * nanos);
}

// ---------------------------------------------------------------------------
// The rows of each row's window, as a range [lo, hi) of span positions.

struct row_window {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    bool none = false; // the frame's start lies after its end
};

// First position at or after `from` whose timestamp is above `bound`, over
// timestamps in any order: a max tree, walked right from the leaf `from`.
class later_row_finder {
public:
    explicit later_row_finder(std::span<const zdr::timespec> ts) : n_{ts.size()}
    {
        while (leaves_ < n_) leaves_ *= 2;
        tree_.assign(2 * leaves_, zdr::null_timespec);
        std::copy(ts.begin(), ts.end(), tree_.begin() + static_cast<std::ptrdiff_t>(leaves_));
        for (std::size_t v = leaves_ - 1; v > 0; --v) tree_[v] = std::max(tree_[2 * v], tree_[2 * v + 1]);
    }

    [[nodiscard]] std::uint64_t find(std::uint64_t from, const zdr::timespec& bound) const noexcept
    {
        if (from >= n_) return n_;
        std::size_t v = leaves_ + from;
        while (!(bound < tree_[v])) {
            while ((v & 1) != 0) v >>= 1; // climb while v is a right child
            if (v == 0) return n_;
            ++v;
        }
        while (v < leaves_) v = bound < tree_[2 * v] ? 2 * v : 2 * v + 1;
        return std::min<std::uint64_t>(v - leaves_, n_);
    }

private:
    std::size_t n_;
    std::size_t leaves_ = 1;
    std::vector<zdr::timespec> tree_;
};

class window_rows {
public:
    window_rows(const window_frame& frame, std::span<const zdr::timespec> ts, std::uint64_t n)
        : frame_{frame}, ts_{ts}, n_{n}
    {
        if (const auto* r = std::get_if<range_frame>(&frame_)) {
            bounds_.begin = r->begin;
            bounds_.end = r->end;
            sorted_ = std::is_sorted(ts_.begin(), ts_.end());
            if (!sorted_) {
                prefix_max_.resize(ts_.size());
                for (std::size_t i = 0; i < ts_.size(); ++i)
                    prefix_max_[i] = i == 0 ? ts_[0] : std::max(prefix_max_[i - 1], ts_[i]);
                later_ = std::make_unique<later_row_finder>(ts_);
            }
        }
    }

    // Rows in increasing order of i.
    [[nodiscard]] row_window at(std::uint64_t i)
    {
        switch (frame_.index()) {
        case 0: {
            const auto& f = std::get<rows_frame>(frame_);
            const std::uint64_t before = std::min(f.preceding, i);
            const std::uint64_t after = std::min(f.following, n_ - 1 - i);
            return {i - before, i + 1 + after, false};
        }
        case 1: return range_at(i);
        case 2: {
            // (t - w, t]: the rows from the first one still within the length,
            // the way a queue of the past rows drops its oldest entries.
            const zdr::timespec& length = std::get<trailing_frame>(frame_).length;
            const __int128 t = to_nanoseconds(ts_[i]);
            const __int128 w = to_nanoseconds(length);
            while (trailing_lo_ < i && to_nanoseconds(ts_[trailing_lo_]) + w <= t) ++trailing_lo_;
            return {trailing_lo_, i + 1, false};
        }
        default: throw std::bad_variant_access{};
        }
    }

private:
    row_window range_at(std::uint64_t i)
    {
        // Rows with the timestamp of the row before share its window.
        if (have_window_ && ts_[i] == window_time_) return window_;
        window_time_ = ts_[i];
        window_ = range_of(i);
        have_window_ = true;
        return window_;
    }

    row_window range_of(std::uint64_t i)
    {
        const auto [start, end] = window_frame_bounds(bounds_, ts_[i]);
        if (end < start) return {0, 0, true};
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        if (sorted_) {
            // Bounds that move forward are followed by stepping; others search.
            if (have_last_ && !(start < last_start_)) {
                lo = last_lo_;
                while (lo < n_ && ts_[lo] < start) ++lo;
            } else {
                lo = static_cast<std::uint64_t>(std::lower_bound(ts_.begin(), ts_.end(), start) - ts_.begin());
            }
            if (have_last_ && !(end < last_end_) && last_hi_ >= lo) {
                hi = last_hi_;
                while (hi < n_ && !(end < ts_[hi])) ++hi;
            } else {
                hi = static_cast<std::uint64_t>(std::upper_bound(ts_.begin() + static_cast<std::ptrdiff_t>(lo),
                                                                 ts_.end(), end) -
                                                ts_.begin());
            }
            have_last_ = true;
            last_start_ = start;
            last_end_ = end;
            last_lo_ = lo;
            last_hi_ = hi;
        } else {
            // The first row not below start is the first whose running
            // maximum is not below it.
            lo = static_cast<std::uint64_t>(
                std::partition_point(prefix_max_.begin(), prefix_max_.end(),
                                     [&](const zdr::timespec& m) { return m < start; }) -
                prefix_max_.begin());
            hi = later_->find(lo, end);
        }
        return {lo, hi, false};
    }

    const window_frame& frame_;
    std::span<const zdr::timespec> ts_;
    std::uint64_t n_;
    range_clause bounds_{};
    bool sorted_ = true;
    std::vector<zdr::timespec> prefix_max_;
    std::unique_ptr<later_row_finder> later_;
    bool have_last_ = false;
    zdr::timespec last_start_{};
    zdr::timespec last_end_{};
    std::uint64_t last_lo_ = 0;
    std::uint64_t last_hi_ = 0;
    std::uint64_t trailing_lo_ = 0;
    bool have_window_ = false;
    zdr::timespec window_time_{};
    row_window window_{};
};

// ---------------------------------------------------------------------------
// Sinks: where the value of each row's window goes.

bool kind_without_value(std::uint8_t kind) noexcept
{
    return kind == static_cast<std::uint8_t>(kind_t::histogram) || kind == static_cast<std::uint8_t>(kind_t::qdigest) ||
           kind == static_cast<std::uint8_t>(kind_t::tdigest);
}

// Appends to a result column at the row's timestamp.
class column_sink {
public:
    column_sink(timestamped_column& out, std::span<const zdr::timespec> ts) : out_{out}, ts_{ts}
    {
        kind_ = out.aggregation;
        without_value_ = kind_without_value(kind_);
    }

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept { return out_.values.index(); }

    void put_state(std::uint64_t i, partial_result& state)
    {
        if (without_value_) {
            out_.push_value_indexed(state, ts_[i], 1, 0);
            return;
        }
        // The rows of this window could not be folded together (a storage
        // kind the kernel has no fold for): the window has no value.
        if (state.index() == ag::alt::invalid)
            throw zdr::api_exception(zdr_e_internal_remote, "A remote internal error occurred.");
        out_.push_value(state, ts_[i], 0);
    }

    void put_empty(std::uint64_t i)
    {
        partial_result empty;
        put_state(i, empty);
    }

    // A finished value of the output's own storage.
    template <typename T>
    void put_value(std::uint64_t i, const T& v)
    {
        if constexpr (std::is_same_v<T, std::int64_t>)
            std::get<int64_values>(out_.values).push_back(ts_[i], v);
        else if constexpr (std::is_same_v<T, double>)
            std::get<double_values>(out_.values).push_back(ts_[i], v);
        else
            std::get<timestamp_values>(out_.values).push_back(ts_[i], v);
    }

private:
    timestamped_column& out_;
    std::span<const zdr::timespec> ts_;
    std::uint8_t kind_ = no_aggregation;
    bool without_value_ = false;
};

// Writes into a value array of type T.
template <typename T>
class span_sink {
public:
    span_sink(std::span<T> out, std::uint8_t kind) : out_{out}, kind_{kind} {}

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept
    {
        return std::is_same_v<T, std::int64_t> ? int64_storage : double_storage;
    }
    void put_state(std::uint64_t, partial_result&) { throw std::logic_error("window: no finished value"); }
    void put_empty(std::uint64_t i) { out_[i] = null_storage_value<T>(); }
    template <typename V>
    void put_value(std::uint64_t i, const V& v)
    {
        if constexpr (std::is_same_v<V, T>)
            out_[i] = v;
        else
            throw std::logic_error("window: value of another type");
    }

private:
    std::span<T> out_;
    std::uint8_t kind_;
};

// Writes plain values of type T straight at their output rows: row i of a
// partition goes to rows[i] (or base + i without a permutation).
template <typename T>
class positioned_sink {
public:
    positioned_sink(T* values, std::span<const std::uint64_t> rows, std::uint64_t base, std::uint8_t kind,
                    std::size_t storage)
        : values_{values}, rows_{rows}, base_{base}, kind_{kind}, storage_{storage}
    {}

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept { return storage_; }
    void put_state(std::uint64_t, partial_result&) { throw std::logic_error("window: no finished value"); }
    void put_empty(std::uint64_t i) { values_[at(i)] = null_storage_value<T>(); }
    template <typename V>
    void put_value(std::uint64_t i, const V& v)
    {
        if constexpr (std::is_same_v<V, T>) {
            // Rows of a partition lie scattered over the output.
            constexpr std::uint64_t ahead = 16;
            if (i + ahead < rows_.size()) __builtin_prefetch(&values_[rows_[i + ahead]], 1);
            values_[at(i)] = v;
        } else {
            throw std::logic_error("window: value of another type");
        }
    }

private:
    [[nodiscard]] std::uint64_t at(std::uint64_t i) const noexcept { return rows_.empty() ? base_ + i : rows_[i]; }

    T* values_;
    std::span<const std::uint64_t> rows_;
    std::uint64_t base_;
    std::uint8_t kind_;
    std::size_t storage_;
};

template <typename V>
constexpr std::size_t storage_of_value() noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>)
        return int64_storage;
    else if constexpr (std::is_same_v<V, double>)
        return double_storage;
    else if constexpr (std::is_same_v<V, zdr::timespec>)
        return timestamp_storage;
    else
        return handle_storage;
}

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

constexpr std::size_t code_of_kernel(ag::aggregation_kernel k) noexcept { return static_cast<std::size_t>(k); }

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

bool is_sum_code(std::size_t code) noexcept
{
    using k = ag::aggregation_kernel;
    const auto kernel = static_cast<k>(code);
    return kernel == k::count || kernel == k::harmonic_mean || kernel == k::kurtosis || kernel == k::skewness ||
           kernel == k::sum_of_squares || kernel == k::sum || kernel == k::sum_of_abs || kernel == k::variance;
}

bool is_select_code(std::size_t code) noexcept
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
            term = kernel == k::sum_of_squares ? v * v
                   : kernel == k::sum_of_abs   ? std::fabs(v)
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
                  plain(kind_t::max_timestamp) || plain(kind_t::abs_min_timestamp) ||
                  plain(kind_t::abs_max_timestamp)))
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
        constexpr std::size_t alternative = std::is_same_v<V, std::int64_t> ? ag::alt::counts_int64 : ag::alt::counts_double;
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

template <typename Engine, typename Sink>
void sweep(Engine& engine, const window_frame& frame, std::span<const zdr::timespec> ts, std::uint64_t n, Sink& sink)
{
    window_rows rows(frame, ts, n);
    bool have = false;
    row_window held{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const row_window w = rows.at(i);
        if (w.none || w.lo >= w.hi) {
            engine.emit_empty(i, sink);
            continue;
        }
        if (!have || w.lo != held.lo || w.hi != held.hi) {
            engine.advance(w.lo, w.hi);
            held = w;
            have = true;
        }
        engine.emit(i, sink);
    }
}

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

// Runs `engine` over each partition span of (ts, values); make_sink(first
// row of the partition, its timestamps) gives the partition's sink.
template <typename V, typename Engine, typename MakeSink>
void run_engine(Engine& engine, const window_frame& frame, std::span<const zdr::timespec> ts,
                std::span<const V> values, std::span<const std::uint64_t> ends, MakeSink&& make_sink)
{
    std::uint64_t previous = 0;
    // A partition is a block of the call's work: the run ends past its
    // deadline between two partitions.
    network::deadline_check deadline;
    for (const std::uint64_t end : ends) {
        const std::uint64_t m = end - previous;
        deadline.step(static_cast<std::size_t>(m));
        const auto ts_part = ts.empty() ? ts : ts.subspan(previous, m);
        auto sink = make_sink(previous, ts_part);
        if constexpr (requires { engine.start(ts_part, values.subspan(previous, m)); })
            engine.start(ts_part, values.subspan(previous, m));
        sweep(engine, frame, ts_part, m, sink);
        previous = end;
    }
}

// Partition order by streaming: the position of each input row in the
// permutation, taken in input order from one cursor per group. Checks that
// the permutation is the stable order of the groups.
class group_cursors {
public:
    group_cursors(std::span<const std::uint32_t> groups, std::span<const std::uint64_t> permutation)
        : groups_{groups}, permutation_{permutation}
    {
        std::uint32_t highest = 0;
        for (const std::uint32_t g : groups) highest = std::max(highest, g);
        // A grouping numbers at most one group per row.
        if (highest >= groups.size()) throw std::invalid_argument("window: a group number beyond the rows");
        starts_.assign(groups.empty() ? 1 : std::size_t{highest} + 2, 0);
        for (const std::uint32_t g : groups) ++starts_[std::size_t{g} + 1];
        for (std::size_t g = 1; g < starts_.size(); ++g) starts_[g] += starts_[g - 1];
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (permutation_[at(i)] != i)
                throw std::invalid_argument("window: the permutation is not the stable order of the groups");
    }

    // Calls f(input row, position) for every row, in input order.
    template <typename F>
    void each(F&& f)
    {
        cursor_ = starts_;
        for (std::size_t i = 0; i < groups_.size(); ++i) f(i, cursor_[groups_[i]]++);
    }

private:
    [[nodiscard]] std::uint64_t at(std::size_t i)
    {
        if (cursor_.empty()) cursor_ = starts_;
        return cursor_[groups_[i]]++;
    }

    std::span<const std::uint32_t> groups_;
    std::span<const std::uint64_t> permutation_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint64_t> cursor_;
};

void check_partitions(const window_partitions& p, std::uint64_t n)
{
    if (p.permutation.size() != n) throw std::invalid_argument("window: the permutation does not cover the rows");
    std::vector<bool> seen(n, false);
    for (const std::uint64_t r : p.permutation) {
        if (r >= n || seen[r]) throw std::invalid_argument("window: the permutation is not one of the rows");
        seen[r] = true;
    }
    std::uint64_t previous = 0;
    for (const std::uint64_t e : p.ends) {
        if (e < previous || e > n) throw std::invalid_argument("window: partition ends out of order");
        previous = e;
    }
    if (previous != n) throw std::invalid_argument("window: the partitions do not end at the last row");
    if (!p.group_of_row.empty() && p.group_of_row.size() != n)
        throw std::invalid_argument("window: one group per row expected");
}

template <typename Values>
void run_store(std::size_t code, const window_frame& frame, const window_partitions* partitions,
               const Values& input, timestamped_column& output, bool blob)
{
    using V = typename Values::value_type;
    const std::uint64_t n = input.size();
    const std::span<const zdr::timespec> all_ts(input.timestamps.data(), n);
    const std::span<const V> all_values(input.values.data(), n);
    const std::uint64_t one_end[] = {n};
    std::span<const std::uint64_t> ends = n == 0 ? std::span<const std::uint64_t>{} : std::span(one_end);
    std::span<const std::uint64_t> permutation;
    std::vector<zdr::timespec> gathered_ts;
    std::vector<V> gathered_values;
    std::span<const zdr::timespec> ts = all_ts;
    std::span<const V> values = all_values;
    if (partitions != nullptr) {
        check_partitions(*partitions, n);
        ends = partitions->ends;
        permutation = partitions->permutation;
    }
    // The rows in partition order. The permutation reads the input at
    // random, so what the kernel does not read is not gathered.
    std::unique_ptr<group_cursors> cursors;
    if (partitions != nullptr && !partitions->group_of_row.empty() && n > 0)
        cursors = std::make_unique<group_cursors>(partitions->group_of_row, permutation);
    const auto gather = [&](bool with_times) {
        if (partitions == nullptr) return;
        if (cursors) {
            gathered_values.resize(n);
            if (with_times) gathered_ts.resize(n);
            cursors->each([&](std::size_t i, std::uint64_t p) {
                gathered_values[p] = all_values[i];
                if (with_times) gathered_ts[p] = all_ts[i];
            });
            values = gathered_values;
            ts = with_times ? std::span<const zdr::timespec>(gathered_ts) : std::span<const zdr::timespec>{};
            return;
        }
        constexpr std::size_t ahead = 16;
        gathered_values.reserve(n);
        for (std::size_t p = 0; p < n; ++p) {
            if (p + ahead < n) __builtin_prefetch(&all_values[permutation[p + ahead]]);
            gathered_values.push_back(all_values[permutation[p]]);
        }
        values = gathered_values;
        if (!with_times) {
            ts = {};
            return;
        }
        gathered_ts.reserve(n);
        for (std::size_t p = 0; p < n; ++p) {
            if (p + ahead < n) __builtin_prefetch(&all_ts[permutation[p + ahead]]);
            gathered_ts.push_back(all_ts[permutation[p]]);
        }
        ts = gathered_ts;
    };

    constexpr bool arrays = !(std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                              std::is_same_v<V, zdr::timespec> || std::is_same_v<V, buffer_handle>);
    const auto appending = [&](auto& engine) {
        output.reserve(output.size() + n);
        run_engine<V>(engine, frame, ts, values, ends,
                      [&](std::uint64_t, std::span<const zdr::timespec> part) { return column_sink(output, part); });
        if (partitions != nullptr) output.permute_rows(permutation);
    };
    if constexpr (arrays) {
        // No kernel folds arrays: each window that holds a row is invalid.
        constant_engine engine{true};
        gather(true);
        appending(engine);
    } else {
        with_engine<V>(code, output.aggregation, output.values.index(), blob, [&](auto& engine) {
            if (!engine.direct() || output.size() != 0) {
                gather(true);
                appending(engine);
                return;
            }
            gather(frame.index() != 0 || engine.reads_times());
            // Plain values straight at their rows: the output's rows are the
            // input's timestamps, in input order, shared.
            std::visit(
                [&](auto& store) {
                    using T = typename std::decay_t<decltype(store)>::value_type;
                    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                                  std::is_same_v<T, zdr::timespec>) {
                        store.timestamps = input.timestamps;
                        store.values.resize(n);
                        // With the groups, the values are made in partition
                        // order and streamed back to input order.
                        std::vector<T> in_partition_order(cursors ? n : 0);
                        T* out = cursors ? in_partition_order.data() : store.values.data();
                        const auto rows = cursors ? std::span<const std::uint64_t>{} : permutation;
                        run_engine<V>(engine, frame, ts, values, ends,
                                      [&](std::uint64_t first, std::span<const zdr::timespec>) {
                                          return positioned_sink<T>(out, rows.empty() ? rows : rows.subspan(first),
                                                                    first, output.aggregation, output.values.index());
                                      });
                        if (cursors) {
                            T* final_rows = store.values.data();
                            cursors->each([&](std::size_t i, std::uint64_t p) { final_rows[i] = in_partition_order[p]; });
                        }
                    } else {
                        throw std::logic_error("window: plain values of another storage");
                    }
                },
                output.values);
        });
    }
}

} // namespace

partition_layout partitions_of_groups(std::span<const std::uint32_t> group_of_row, std::size_t groups)
{
    std::vector<std::uint64_t> starts(groups + 1, 0);
    for (const std::uint32_t g : group_of_row) {
        if (g >= groups) throw std::invalid_argument("window: a row's group is beyond the groups");
        ++starts[g + 1];
    }
    partition_layout out;
    for (std::size_t g = 0; g < groups; ++g) {
        starts[g + 1] += starts[g];
        if (starts[g + 1] != starts[g]) out.ends.push_back(starts[g + 1]);
    }
    out.permutation.resize(group_of_row.size());
    for (std::size_t i = 0; i < group_of_row.size(); ++i) out.permutation[starts[group_of_row[i]]++] = i;
    out.group_of_row.assign(group_of_row.begin(), group_of_row.end());
    return out;
}

std::pair<zdr::timespec, zdr::timespec> window_frame_bounds(const range_clause& bounds, const zdr::timespec& t)
{
    zdr::timespec begin{};
    switch (bounds.begin.index()) {
    case 0: begin = zdr::null_timespec; break;
    case 1: begin = moved(t, std::get<1>(bounds.begin).offset); break;
    case 2: begin = std::get<2>(bounds.begin); break;
    case 3: begin = moved(zdr::timespec{smallest, 0}, std::get<3>(bounds.begin)); break;
    default: throw std::bad_variant_access{};
    }
    zdr::timespec end{};
    switch (bounds.end.index()) {
    case 0: end = unbounded_range_end; break;
    case 1: end = moved(t, std::get<1>(bounds.end).offset); break;
    case 2: end = std::get<2>(bounds.end); break;
    case 3: end = moved(begin, std::get<3>(bounds.end)); break;
    default: throw std::bad_variant_access{};
    }
    return {begin, end};
}

void run_window(const window_frame& frame, const window_partitions* partitions, const timestamped_column& input,
                timestamped_column& output, std::optional<std::size_t> kernel_code)
{
    std::size_t code = 0;
    if (kernel_code) {
        code = *kernel_code;
    } else {
        const auto found = kernel_code_of(output.aggregation);
        if (!found) throw std::invalid_argument("window: the output's aggregation kind has no kernel");
        code = *found;
    }
    if (code >= aggregation_kernel_count) throw std::bad_variant_access{};
    if (partitions != nullptr && output.size() != 0)
        throw std::invalid_argument("window: a partitioned run needs an empty output column");
    const bool blob = input.type == code_of(result_type::blob);
    std::visit([&](const auto& store) { run_store(code, frame, partitions, store, output, blob); }, input.values);
}

template <typename T>
void window_values(zdr::aggregation_type kind, const window_frame& frame, std::span<const zdr::timespec> timestamps,
                   std::span<const T> in, std::span<T> out)
{
    if (kind != kind_t::arithmetic_mean && kind != kind_t::sum && kind != kind_t::min && kind != kind_t::max)
        throw std::invalid_argument("window values: a kind without a plain value");
    if (out.size() != in.size() || (!timestamps.empty() && timestamps.size() != in.size()) ||
        (timestamps.empty() && frame.index() != 0 && !in.empty()))
        throw std::invalid_argument("window values: spans of different lengths");
    const std::size_t code = *kernel_code_of(kind);
    const std::uint64_t end[] = {in.size()};
    std::span<const std::uint64_t> ends = in.empty() ? std::span<const std::uint64_t>{} : std::span(end);
    const auto k = static_cast<std::uint8_t>(kind);
    const std::size_t storage = std::is_same_v<T, std::int64_t> ? int64_storage : double_storage;
    with_engine<T>(code, k, storage, false, [&](auto& engine) {
        run_engine<T>(engine, frame, timestamps, in, ends,
                      [&](std::uint64_t, std::span<const zdr::timespec>) { return span_sink<T>(out, k); });
    });
}

template void window_values(zdr::aggregation_type, const window_frame&, std::span<const zdr::timespec>,
                            std::span<const std::int64_t>, std::span<std::int64_t>);
template void window_values(zdr::aggregation_type, const window_frame&, std::span<const zdr::timespec>,
                            std::span<const double>, std::span<double>);

} // namespace zdr::query
