/*
 * Rewrites a numeric column's values in row order under a chosen transformation.
 * apply_transformation picks the storage, transform_values checks the arguments and dispatches,
 * and the kernels work in place on one span; transform_column does the same on a copy and throws
 * on a non-zero code. Arguments are checked before a kernel starts, so a refused call leaves the
 * values as they were. The running kernels in this file skip leading nulls, seed their state from
 * the first non-null row and repeat the last result on later null rows.
 */
#include "zdr/query_results/operations/transformations.hpp"

#include <cmath>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "zdr/query_results/operations/moving_windows.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query {

namespace {

template <typename T>
constexpr bool is_int64 = std::is_same_v<T, std::int64_t>;

// The column's own sum and product: int64 wraps, a double is a double sum
// or product.
template <typename T>
T wrap_add(T a, T b) noexcept
{
    if constexpr (is_int64<T>)
        return zdr::time::wrapping_add(a, b);
    else
        return a + b;
}

template <typename T>
T wrap_multiply(T a, T b) noexcept
{
    if constexpr (is_int64<T>)
        return zdr::time::wrapping_mul(a, b);
    else
        return a * b;
}

using zdr::time::wrapping_negate;

// Truncating int64 division that never traps: the smallest int64 over -1
// wraps; callers never divide by 0.
std::int64_t divide(std::int64_t a, std::int64_t b) noexcept { return b == -1 ? wrapping_negate(a) : a / b; }

// A double as an int64 row: truncated, null outside the range or for NaN.
std::int64_t to_int64_row(double x) noexcept
{
    // 2^63 is exact as a double while INT64_MAX is not, so the upper bound is exclusive and the
    // lower one inclusive.
    constexpr double limit = 9223372036854775808.0;
    // Comparisons with NaN are false, so the negated test catches NaN too; casting any of these
    // values would be undefined behaviour.
    if (!(x >= -limit && x < limit)) return int64_null;
    return static_cast<std::int64_t>(x);
}

template <typename T>
void store_double(T& row, double x) noexcept
{
    if constexpr (is_int64<T>)
        row = to_int64_row(x);
    else
        row = x;
}

// Index of the first non-null row, or v.size() when there is none. Callers return early on that
// value, which covers an empty span as well.
template <typename T>
std::size_t first_value(std::span<T> v) noexcept
{
    std::size_t k = 0;
    while (k < v.size() && is_null_value(v[k])) ++k;
    return k;
}

template <typename T>
void cumulative(std::span<T> v, bool product)
{
    const std::size_t k = first_value(v);
    if (k == v.size()) return;
    T s = v[k];
    // Adding 0.0 turns a leading -0.0 into +0.0, as a sum started from zero would give. A product
    // must keep the sign, so it is left alone.
    if constexpr (!is_int64<T>)
        if (!product) s = 0.0 + s;
    v[k] = s;
    // The rows 2, null, 3 become 2, 2, 5 as a sum and 2, 2, 6 as a product.
    for (std::size_t i = k + 1; i < v.size(); ++i) {
        if (!is_null_value(v[i])) s = product ? wrap_multiply(s, v[i]) : wrap_add(s, v[i]);
        v[i] = s;
    }
}

template <typename T>
void exponential_average(std::span<T> v, std::uint64_t n)
{
    const std::size_t k = first_value(v);
    if (k == v.size()) return;
    // n is converted before 1 is added, so the largest count cannot wrap to 0. With n = 3 alpha is
    // 0.5, and the rows 10, 20, null become 10, 15, 15.
    const double alpha = 2.0 / (static_cast<double>(n) + 1.0);
    // The running average stays a double even for an int64 column: truncation touches only the
    // stored row and does not build up over later ones.
    double e = static_cast<double>(v[k]);
    store_double(v[k], e);
    for (std::size_t i = k + 1; i < v.size(); ++i) {
        if (!is_null_value(v[i])) e = (1.0 - alpha) * e + alpha * static_cast<double>(v[i]);
        store_double(v[i], e);
    }
}

template <typename T>
void macd(std::span<T> v, std::uint64_t fast, std::uint64_t slow)
{
    const std::size_t k = first_value(v);
    if (k == v.size()) return;
    const double af = 2.0 / (static_cast<double>(fast) + 1.0);
    const double as = 2.0 / (static_cast<double>(slow) + 1.0);
    double f = static_cast<double>(v[k]);
    // Both averages start from the same value, so a finite first row reads 0. With periods 1 and 3
    // a following pair 10, 20 gives averages 20 and 15, and the second row reads 5.
    double s = f;
    store_double(v[k], f - s);
    for (std::size_t i = k + 1; i < v.size(); ++i) {
        if (!is_null_value(v[i])) {
            const double x = static_cast<double>(v[i]);
            f = (1.0 - af) * f + af * x;
            s = (1.0 - as) * s + as * x;
        }
        store_double(v[i], f - s);
    }
}

// The steps of RSI in the column's own arithmetic: doubles, or int64 with
// truncating division that wraps where it overflows.
template <typename T>
class rsi_arithmetic {
public:
    // The caller handles n == 0 before it builds this object, so count_ is a non-zero divisor in
    // mean and average.
    explicit rsi_arithmetic(std::uint64_t n)
        : count_{is_int64<T> ? static_cast<T>(static_cast<std::int64_t>(n)) : static_cast<T>(static_cast<double>(n))}
    {}

    // Guards the division by the loss in index. For doubles a magnitude below epsilon counts as
    // zero, so rounding residue does not produce a huge ratio.
    [[nodiscard]] static bool nonzero(T x) noexcept
    {
        constexpr double epsilon = 2.220446049250313e-16;
        if constexpr (is_int64<T>)
            return x != 0;
        else
            return std::fabs(x) >= epsilon;
    }

    // 100 - 100 / (1 - gain / loss). Wrapped int64 sums can make the
    // divisor 0, where the int64 form would trap: such a row reads null.
    [[nodiscard]] static T index(T gain, T loss) noexcept
    {
        // Losses are summed as negative numbers, which is why the quotient is subtracted from 1.
        // For an int64 gain of 6 and loss of -2 the quotient is -3, the divisor 4, and the result
        // 100 - 25 = 75.
        if constexpr (is_int64<T>) {
            const std::int64_t divisor = wrap_add(std::int64_t{1}, wrapping_negate(divide(gain, loss)));
            if (divisor == 0) return int64_null;
            return wrap_add(std::int64_t{100}, wrapping_negate(divide(100, divisor)));
        } else
            return 100.0 - 100.0 / (1.0 - gain / loss);
    }

    // The change from `previous` to `x`.
    [[nodiscard]] static T change(T x, T previous) noexcept
    {
        if constexpr (is_int64<T>)
            return wrap_add(x, wrapping_negate(previous));
        else
            return wrap_add(x, -previous);
    }

    // A sum of the first n changes over n.
    [[nodiscard]] T mean(T sum) const noexcept
    {
        if constexpr (is_int64<T>)
            return divide(sum, count_);
        else
            return sum / count_;
    }

    // The smoothed average after one more change.
    [[nodiscard]] T average(T previous, T change) const noexcept
    {
        // The old average weighs n - 1 parts and the new change one part: with n = 3, an average
        // of 4 and a change of 7 give (2 * 4 + 7) / 3 = 5.
        if constexpr (is_int64<T>)
            return divide(wrap_add(wrap_multiply(previous, wrap_add(count_, T{-1})), change), count_);
        else
            return ((count_ - 1) * previous + change) / count_;
    }

private:
    T count_;
};

// RSI in the column's own arithmetic (rsi_arithmetic): the first n changes
// summed, then their averages smoothed row by row.
template <typename T>
void relative_strength_index(std::span<T> v, std::uint64_t n)
{
    const std::size_t k = first_value(v);
    if (k == v.size()) return;
    const T null = null_storage_value<T>();
    if (n == 0) {
        for (std::size_t i = k; i < v.size(); ++i) v[i] = null;
        return;
    }
    using step = rsi_arithmetic<T>;
    const step arithmetic{n};
    T prev = v[k];
    // The first value has no change to measure, so its row is null. r also stays null until a
    // non-zero loss has been seen, so a column that only rises reads null throughout.
    v[k] = null;
    T r = null;
    T gains{};
    T losses{};
    std::uint64_t m = 0;
    std::size_t i = k + 1;
    for (; i < v.size(); ++i) {
        if (is_null_value(v[i])) {
            v[i] = r;
            continue;
        }
        // Only non-null rows count towards n. Change n + 1 leaves the loop unconsumed: i still
        // points at its row and prev is unchanged, so the second loop starts with exactly that
        // change.
        if (++m > n) break;
        const T d = step::change(v[i], prev);
        if (d < 0)
            losses = wrap_add(losses, d);
        else
            gains = wrap_add(gains, d);
        prev = v[i];
        // While the first n changes are collected, the index comes from the raw sums. With no loss
        // yet the previous result is kept, since the ratio would divide by zero.
        if (step::nonzero(losses)) r = step::index(gains, losses);
        v[i] = r;
    }
    T g = arithmetic.mean(gains);
    T l = arithmetic.mean(losses);
    for (; i < v.size(); ++i) {
        if (is_null_value(v[i])) {
            v[i] = r;
            continue;
        }
        const T d = step::change(v[i], prev);
        // A change feeds one average and a zero feeds the other, so both are smoothed on every
        // non-null row.
        g = arithmetic.average(g, d >= 0 ? d : T{});
        l = arithmetic.average(l, d < 0 ? d : T{});
        prev = v[i];
        if (step::nonzero(l)) r = step::index(g, l);
        v[i] = r;
    }
}

// MACD and RSI periods: counts only.
std::optional<std::uint64_t> count_of(const transformation_argument& a) noexcept
{
    if (const auto* n = std::get_if<std::uint64_t>(&a)) return *n;
    return std::nullopt;
}

template <typename T>
zdr_error_t transform_values(std::span<const zdr::timespec> timestamps, std::span<T> values, transformation_kind kind,
                             const transformation_arguments& arguments)
{
    using tk = transformation_kind;
    switch (kind) {
    case tk::cumulative_sum: cumulative(values, false); return zdr_e_ok;
    case tk::cumulative_product: cumulative(values, true); return zdr_e_ok;
    case tk::macd: {
        if (arguments.size() > 2) return zdr_e_invalid_query;
        // Given periods replace the defaults from the left: a single argument of 5 runs with 5 and
        // 26.
        std::uint64_t periods[2] = {12, 26};
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const auto n = count_of(arguments[i]);
            if (!n) return zdr_e_invalid_query;
            periods[i] = *n;
        }
        macd(values, periods[0], periods[1]);
        return zdr_e_ok;
    }
    case tk::rsi: {
        if (arguments.size() > 1) return zdr_e_invalid_query;
        std::uint64_t period = 14;
        if (!arguments.empty()) {
            const auto n = count_of(arguments[0]);
            if (!n) return zdr_e_invalid_query;
            period = *n;
        }
        // A period of 0 passes the checks; the kernel then writes null from the first non-null row
        // on.
        relative_strength_index(values, period);
        return zdr_e_ok;
    }
    case tk::moving_average:
    case tk::moving_sum:
    case tk::moving_min:
    case tk::moving_max:
    case tk::exponential_moving_average: break;
    default: return zdr_e_internal_local;
    }
    if (arguments.size() != 1) return zdr_e_internal_local;
    // The exponential average also ends up as max here, but neither of its paths below reads f.
    const window_function f = kind == tk::moving_average ? window_function::average
                              : kind == tk::moving_sum   ? window_function::sum
                              : kind == tk::moving_min   ? window_function::min
                                                         : window_function::max;
    if (const auto* n = std::get_if<std::uint64_t>(&arguments[0])) {
        if (*n == 0) return zdr_e_invalid_argument;
        if (kind == tk::exponential_moving_average)
            exponential_average(values, *n);
        else
            moving_window_rows(f, values, *n);
        return zdr_e_ok;
    }
    if (const auto* d = std::get_if<zdr::time::duration>(&arguments[0])) {
        // The length is checked before the kind, so an exponential average over an invalid
        // duration reports the invalid argument, and one over a valid duration the internal code.
        const auto length = window_length(*d);
        if (!length) return zdr_e_invalid_argument;
        if (kind == tk::exponential_moving_average) return zdr_e_internal_local;
        moving_window_duration(f, timestamps, values, *length);
        return zdr_e_ok;
    }
    return zdr_e_internal_local;
}

} // namespace

std::optional<zdr::timespec> window_length(const zdr::time::duration& d) noexcept
{
    if (d.years == 0 && d.months == 0 && d.days == 0 && d.exact.tv_sec == 0 && d.exact.tv_nsec == 0)
        return std::nullopt;
    // Units of 54 seconds: a day weighs 1600, a month 48699, a year 584388.
    // Computed wide: a weight beyond 32 bits is refused, not wrapped.
    const std::int64_t weight = 48699 * (12 * std::int64_t{d.years} + d.months) + 1600 * std::int64_t{d.days};
    // The sign is judged on the total, so a month less a day (47099) is accepted. The cap keeps
    // weight * 54 below 1.2e11, so the subtraction from INT64_MAX further down cannot overflow.
    if (weight < 0 || weight > INT32_MAX) return std::nullopt;
    // The exact part is judged alone: one day less one second is refused although the total is
    // positive.
    if (d.exact.tv_sec < 0 || (d.exact.tv_sec == 0 && d.exact.tv_nsec < 0)) return std::nullopt;
    if (d.exact.tv_sec > INT64_MAX - weight * 54) return std::nullopt;
    return zdr::timespec{weight * 54 + d.exact.tv_sec, d.exact.tv_nsec};
}

zdr_error_t apply_transformation(timestamped_column& column, transformation_kind kind,
                                 const transformation_arguments& arguments)
{
    return std::visit(
        [&](auto& store) -> zdr_error_t {
            using V = typename std::remove_cvref_t<decltype(store)>::value_type;
            // The stored value type decides, not column.type, so every column held as int64 or
            // double is transformed.
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>)
                // The times are only read: a column that shares them with
                // others (a copy of a column read) keeps sharing them.
                return transform_values(
                    std::span<const zdr::timespec>(std::as_const(store.timestamps).data(), store.size()),
                    std::span<V>(store.values.data(), store.size()), kind, arguments);
            else
                return zdr_e_incompatible_type;
        },
        column.values);
}

std::shared_ptr<timestamped_column> transform_column(const timestamped_column& operand, transformation_kind kind,
                                                     const transformation_arguments& arguments)
{
    auto copy = std::make_shared<timestamped_column>(operand);
    const zdr_error_t code = apply_transformation(*copy, kind, arguments);
    if (code != zdr_e_ok) throw_api_exception(code);
    return copy;
}

} // namespace zdr::query
