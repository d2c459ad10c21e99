/*
 * Folds column rows one at a time into aggregation states, with the behaviour picked by a numeric
 * kernel code. A run-time code indexes a per-type table of accumulate_row instantiations; each of
 * these skips null rows, builds a one-row state with make_row_state and joins it to the
 * accumulator in merge_rows. row_alternative ties the steps together, since it names the variant
 * alternative that the row, the accumulator and the result must share. Nothing is kept between
 * calls: the caller passes each result back in as the next accumulator. Two separate scans at the
 * end find the rows that bound a time window.
 */
#include "zdr/aggregation/row_folds.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "zdr/aggregation/combine.hpp"
#include "zdr/aggregation/qdigest.hpp"
#include "zdr/aggregation/tdigest.hpp"

namespace zdr::aggregation {

namespace {

constexpr double row_qdigest_error = 0.01;

template <typename T>
bool is_null_row(const T& v) noexcept
{
    // NaN compares unequal even to itself, so doubles need isnan where integers can be compared
    // with their null value.
    if constexpr (std::is_same_v<T, double>)
        return std::isnan(v);
    else
        return v == std::numeric_limits<std::int64_t>::min();
}

template <typename T>
constexpr bool is_int = std::is_same_v<T, std::int64_t>;

template <typename T>
double as_double(T v) noexcept
{
    return static_cast<double>(v);
}

// |v| without overflow for the smallest int64 (which then stays as it is).
std::int64_t abs_wrapping(std::int64_t v) noexcept
{
    // The negation is done unsigned because negating the smallest int64 as a signed value is
    // undefined. That value can arrive here although null rows are dropped, as a wrapped
    // difference in join_changes.
    return v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v;
}

double abs_wrapping(double v) noexcept { return std::fabs(v); }

std::uint64_t magnitude(std::int64_t v) noexcept
{
    // Unsigned, so the smallest int64 gives 2^63 and ranks above every other magnitude instead of
    // staying negative. For -5 the result is 5.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

double magnitude(double v) noexcept { return std::fabs(v); }

// The alternative a code folds into for value type T (none for 0 and 14).
template <std::size_t Code, typename T>
constexpr std::size_t row_alternative() noexcept
{
    // make_row_state, merge_rows and the check in accumulate_row all read this mapping, so a
    // changed entry moves all three together. Codes that return one alternative without testing i
    // keep the same state for both value types.
    constexpr bool i = is_int<T>;
    switch (Code) {
    case 1:
    case 2:
    case 6:
    case 11:
    case 12:
    case 13: return i ? alt::int64_point : alt::double_point;
    case 3: return i ? alt::adjacent_int64 : alt::adjacent_double;
    case 4: return i ? alt::array_int64 : alt::array_double;
    case 5: return alt::count;
    case 7: return alt::geometric_mean;
    case 8: return alt::count_double;
    case 9: return i ? alt::counts_int64 : alt::counts_double;
    case 10: return alt::kurtosis;
    case 15:
    case 19:
    case 20:
    case 21: return i ? alt::count_double_int64 : alt::count_double;
    case 16: return i ? alt::qdigest_int64 : alt::qdigest_double;
    case 17: return alt::skewness;
    case 18: return i ? alt::spread_int64 : alt::spread_double;
    case 22: return i ? alt::abs_changes_int64 : alt::abs_changes_double;
    case 23: return alt::tdigest;
    case 24: return alt::variance;
    default: return alt::invalid;
    }
}

// Gives the row's powers with sums[k] = x^(k+1): x = 3 with N = 4 gives 3, 9, 27, 81. Slot 0 is
// the plain value, not x^0; the count stands for that.
template <std::size_t N>
power_sums<N> powers_of(double x) noexcept
{
    power_sums<N> s;
    s.count = 1;
    double p = x;
    for (std::size_t k = 0; k < N; ++k) {
        s.sums[k] = p;
        p = p * x;
    }
    return s;
}

// Counts add, or one side stands alone when the other counts nothing.
template <typename S, typename Combine>
S with_count_rule(const S& a, const S& b, Combine combine)
{
    // The side with rows is returned whole, so the value and timestamp of an empty side never
    // enter a comparison or a sum. If both are empty, b is returned.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    return combine(a, b);
}

template <typename S>
S add_powers(const S& a, const S& b)
{
    // Power sums of two sets of rows add slot by slot to those of the union, so no mean is needed
    // while folding. Rows 2 and 3 with two powers: {2, 4} + {3, 9} = {5, 13}, count 2.
    return with_count_rule(a, b, [](const S& x, const S& y) {
        S r;
        r.count = wrapping_add(x.count, y.count);
        for (std::size_t k = 0; k < r.sums.size(); ++k) r.sums[k] = x.sums[k] + y.sums[k];
        return r;
    });
}

// Sums (add) and products (multiply): a NaN double on the accumulator's side
// takes the row's values, a NaN on the row's side keeps the accumulator's.
template <bool Multiply>
count_value<double> combine_sum(const count_value<double>& a, const count_value<double>& b)
{
    return with_count_rule(a, b, [](const count_value<double>& x, const count_value<double>& y) {
        count_value<double> r;
        // The counts add even when a NaN value is passed over below, so the count can be larger
        // than the number of rows that shaped the value.
        r.count = wrapping_add(x.count, y.count);
        if (std::isnan(x.value))
            r.value = y.value;
        else if (!std::isnan(y.value))
            r.value = Multiply ? x.value * y.value : x.value + y.value;
        else
            r.value = x.value;
        return r;
    });
}

template <bool Multiply>
count_double_int64 combine_sum(const count_double_int64& a, const count_double_int64& b)
{
    return with_count_rule(a, b, [](const count_double_int64& x, const count_double_int64& y) {
        count_double_int64 r;
        r.count = wrapping_add(x.count, y.count);
        // The double alone decides which side is kept, as an integer has no NaN; int_value follows
        // the same branch so that both fields describe the same rows.
        if (std::isnan(x.value)) {
            r.value = y.value;
            r.int_value = y.int_value;
        } else if (!std::isnan(y.value)) {
            r.value = Multiply ? x.value * y.value : x.value + y.value;
            r.int_value = Multiply ? wrapping_mul(x.int_value, y.int_value) : wrapping_add(x.int_value, y.int_value);
        } else {
            r.value = x.value;
            r.int_value = x.int_value;
        }
        return r;
    });
}

// The chosen row of codes 1, 2, 6, 11, 12 and 13; `take_b` says when the
// incoming row wins; `add_counts` whether the counts add (else 1).
template <typename T, typename TakeB>
data_point<T> choose(const data_point<T>& a, const data_point<T>& b, bool add_counts, TakeB take_b)
{
    // The winner keeps its own timestamp and value, and only the count is rewritten. Strict
    // comparisons leave ties with the accumulator: under code 1, rows 3 then -3 keep 3 with count
    // 2. Code 11 is the exception, where a row with an equal timestamp replaces the accumulator,
    // while code 6 keeps it.
    return with_count_rule(a, b, [&](const data_point<T>& x, const data_point<T>& y) {
        data_point<T> r = take_b(x, y) ? y : x;
        r.count = add_counts ? wrapping_add(x.count, y.count) : 1;
        return r;
    });
}

// Adjacency and change sums join in time order: the earlier span first (the
// accumulator when the timestamps are equal).
template <typename S>
std::pair<const S&, const S&> in_time_order(const S& a, const S& b) noexcept
{
    // The pair refers to the arguments and copies nothing, so it must not outlive them.
    if (b.timestamp < a.timestamp) return {b, a};
    return {a, b};
}

template <typename T>
adjacent_count_record<T> join_adjacency(const adjacent_count_record<T>& a, const adjacent_count_record<T>& b)
{
    // Adds the changes inside both spans and one more if the values differ where they meet. Rows
    // 5, 5, 7 go from 0 changes to 0 and then to 1, with first 5 and last 7.
    return with_count_rule(a, b, [](const auto& x, const auto& y) {
        const auto [e, l] = in_time_order(x, y);
        adjacent_count_record<T> r;
        r.count = wrapping_add(e.count, l.count);
        r.first = e.first;
        r.last = l.last;
        // Only the start of the span is kept, and it alone places the next row. With a span
        // starting at 1 s, a row at 0 s goes in front, while one at 3 s goes behind even if the
        // last row joined was at 5 s.
        r.timestamp = e.timestamp;
        // Unordered doubles (a NaN) count as a change.
        r.changes = wrapping_add(wrapping_add(e.changes, l.changes), (e.last == l.first) ? 0 : 1);
        return r;
    });
}

template <typename T>
abs_changes_record<T> join_changes(const abs_changes_record<T>& a, const abs_changes_record<T>& b)
{
    // Besides both sums, the step across the join is added. Rows 3, 10, 4 give 7, then 7 + 0 + |4
    // - 10| = 13.
    return with_count_rule(a, b, [](const auto& x, const auto& y) {
        const auto [e, l] = in_time_order(x, y);
        abs_changes_record<T> r;
        r.count = wrapping_add(e.count, l.count);
        r.first = e.first;
        r.last = l.last;
        r.timestamp = e.timestamp;
        // The difference of two int64 values may not fit in int64, so the integer path wraps at
        // each step instead of overflowing.
        if constexpr (is_int<T>)
            r.sum = wrapping_add(wrapping_add(e.sum, l.sum), abs_wrapping(wrapping_sub(l.first, e.last)));
        else
            r.sum = e.sum + l.sum + std::fabs(l.first - e.last);
        return r;
    });
}

template <typename T>
spread_record<T> join_spread(const spread_record<T>& a, const spread_record<T>& b)
{
    // Each end is a whole data point, so its timestamp travels with the value. The ends are chosen
    // independently, and a tie keeps the accumulator's point.
    return with_count_rule(a, b, [](const auto& x, const auto& y) {
        spread_record<T> r;
        r.count = wrapping_add(x.count, y.count);
        r.low = y.low.value < x.low.value ? y.low : x.low;
        r.high = y.high.value > x.high.value ? y.high : x.high;
        return r;
    });
}

// Both arguments must already hold the alternative of this code and type; accumulate_row checks
// the accumulator before it calls. Code 5 adds 1 and does not read the row's state, which counts
// one row.
template <std::size_t Code, typename T>
partial_result merge_rows(const partial_result& acc, const partial_result& row)
{
    constexpr std::size_t I = row_alternative<Code, T>();
    const auto& a = payload<I>(acc);
    const auto& b = payload<I>(row);
    using S = std::decay_t<decltype(a)>;
    S r;
    if constexpr (Code == 1)
        r = choose(a, b, true, [](const S& x, const S& y) { return magnitude(y.value) < magnitude(x.value); });
    else if constexpr (Code == 2)
        r = choose(a, b, true, [](const S& x, const S& y) { return magnitude(y.value) > magnitude(x.value); });
    else if constexpr (Code == 3)
        r = join_adjacency(a, b);
    else if constexpr (Code == 4)
        r = append_values(a, b);
    else if constexpr (Code == 5)
        r = count_state{wrapping_add(a.count, 1)};
    else if constexpr (Code == 6)
        r = choose(a, b, false, [](const S& x, const S& y) { return y.timestamp < x.timestamp; });
    else if constexpr (Code == 7)
        r = with_count_rule(a, b, [](const S& x, const S& y) {
            // Multiplies numbers held as mantissa * 2^exponent, which keeps a long product from
            // overflowing a double. Rows 8 and 2 are 0.5 * 2^4 and 0.5 * 2^2, giving 0.25 * 2^6 =
            // 16.
            return S{wrapping_add(x.count, y.count), x.mantissa * y.mantissa, wrapping_add(x.exponent, y.exponent)};
        });
    else if constexpr (Code == 8 || Code == 19 || Code == 20 || Code == 21)
        r = combine_sum<false>(a, b);
    else if constexpr (Code == 9)
        r = merge_value_counts(a, b);
    else if constexpr (Code == 10 || Code == 17 || Code == 24)
        r = add_powers(a, b);
    else if constexpr (Code == 11)
        r = choose(a, b, false, [](const S& x, const S& y) { return !(y.timestamp < x.timestamp); });
    else if constexpr (Code == 12)
        r = choose(a, b, true, [](const S& x, const S& y) { return y.value > x.value; });
    else if constexpr (Code == 13)
        r = choose(a, b, true, [](const S& x, const S& y) { return y.value < x.value; });
    else if constexpr (Code == 15)
        r = combine_sum<true>(a, b);
    else if constexpr (Code == 16)
        r = combine_qdigest(a, b);
    else if constexpr (Code == 18)
        r = join_spread(a, b);
    else if constexpr (Code == 22)
        r = join_changes(a, b);
    else if constexpr (Code == 23)
        r = combine_tdigest(a, b);
    else
        static_assert(Code == 0, "no merge for this code");
    // Built by index, so the result holds the same alternative as its inputs and passes the check
    // in accumulate_row for the next row.
    return partial_result{std::in_place_index<I>, std::move(r)};
}

} // namespace

template <std::size_t Code, typename T>
partial_result make_row_state(const zdr::timespec& t, const T& v)
{
    constexpr std::size_t I = row_alternative<Code, T>();
    // The states that work on doubles for both value types read x. Int64 values beyond 2^53 may be
    // rounded here, while the typed states take v unchanged.
    const double x = as_double(v);
    if constexpr (Code == 0)
        return make_invalid();
    else if constexpr (Code == 14)
        return partial_result{};
    else if constexpr (Code == 1 || Code == 2 || Code == 6 || Code == 11 || Code == 12 || Code == 13)
        return make_partial<I>(data_point<T>{t, v, 1});
    else if constexpr (Code == 3)
        return make_partial<I>(adjacent_count_record<T>{1, v, v, t, 0});
    else if constexpr (Code == 4)
        return make_partial<I>(make_array_state<T>(t, v));
    else if constexpr (Code == 5)
        return make_partial<I>(count_state{1});
    else if constexpr (Code == 7) {
        // frexp gives a mantissa of magnitude in [0.5, 1) that keeps the sign of x, so 8 becomes
        // 0.5 and 4. Zero gives 0 and 0.
        int exponent = 0;
        const double mantissa = std::frexp(x, &exponent);
        return make_partial<I>(geometric_mean_state{1, mantissa, exponent});
    } else if constexpr (Code == 8)
        return make_partial<I>(count_value<double>{1, 1.0 / x});
    else if constexpr (Code == 9) {
        value_counts<T> m;
        m.emplace(v, 1);
        return make_partial<I>(std::move(m));
    } else if constexpr (Code == 10)
        return make_partial<I>(powers_of<4>(x));
    else if constexpr (Code == 15 || Code == 20 || Code == 19 || Code == 21) {
        // These four codes share one state and differ in what a row contributes: the value itself
        // (15 and 20), its square (19) or its absolute value (21). merge_rows then multiplies for
        // 15 and adds for the others, so rows 3 and 4 give 25 under code 19.
        T value = v;
        if constexpr (Code == 19) {
            if constexpr (is_int<T>)
                value = wrapping_mul(v, v);
            else
                value = v * v;
        } else if constexpr (Code == 21) {
            value = abs_wrapping(v);
        }
        // The double is converted from the transformed integer, so in one row the two agree up to
        // rounding. They can part later, when the integer wraps in a merge and the double does
        // not.
        if constexpr (is_int<T>)
            return make_partial<I>(count_double_int64{1, static_cast<double>(value), value});
        else
            return make_partial<I>(count_value<double>{1, value});
    } else if constexpr (Code == 16) {
        if constexpr (is_int<T>)
            return make_partial<I>(make_int64_qdigest(std::span<const std::int64_t>(&v, 1), row_qdigest_error));
        else
            return make_partial<I>(make_qdigest(std::span<const double>(&v, 1), row_qdigest_error));
    } else if constexpr (Code == 17)
        return make_partial<I>(powers_of<3>(x));
    else if constexpr (Code == 18) {
        // A single row is both the lowest and the highest point.
        const data_point<T> p{t, v, 1};
        return make_partial<I>(spread_record<T>{1, p, p});
    } else if constexpr (Code == 22)
        return make_partial<I>(abs_changes_record<T>{1, v, v, t, T{}});
    else if constexpr (Code == 23) {
        tdigest_state d;
        d.compression = default_tdigest_compression;
        // The digest of one row is a single centroid at x with weight 1; combine_tdigest does the
        // merging later.
        d.centroids.push_back({x, 1});
        return make_partial<I>(std::move(d));
    } else if constexpr (Code == 24)
        return make_partial<I>(powers_of<2>(x));
    else
        static_assert(Code < query::aggregation_kernel_count, "no such kernel code");
}

template <std::size_t Code, typename T>
partial_result accumulate_row(const partial_result& acc, zdr::timespec t, const T& v)
{
    // Tested before anything else, so a null row returns even an invalid or mismatched accumulator
    // as it came, and under code 0 an empty accumulator stays empty.
    if (is_null_row(v)) return acc;
    if constexpr (Code == 0) {
        return make_invalid();
    } else if constexpr (Code == 14) {
        // Code 14 has no row state to merge, so anything but an empty accumulator turns invalid.
        return acc.index() == alt::empty ? partial_result{} : make_invalid();
    } else {
        partial_result row = make_row_state<Code, T>(t, v);
        // The first non-null row becomes the accumulator as it is, so no code needs a neutral
        // starting state for its merge.
        if (acc.index() == alt::empty) return row;
        // This also makes the invalid state absorbing: its index never matches a code that reaches
        // this line. It must stay ahead of merge_rows, which reads both payloads as this
        // alternative.
        if (acc.index() != row_alternative<Code, T>()) return make_invalid();
        return merge_rows<Code, T>(acc, row);
    }
}

namespace {

template <typename T>
using fold_fn = partial_result (*)(const partial_result&, zdr::timespec, const T&);

// The entry at position C is the fold for code C, because the index sequence runs upwards from 0.
// Raising aggregation_kernel_count instantiates the added codes here, and merge_rows does not
// compile for them until they have a branch.
template <typename T, std::size_t... C>
constexpr std::array<fold_fn<T>, sizeof...(C)> make_folds(std::index_sequence<C...>)
{
    return {&accumulate_row<C, T>...};
}

template <typename T>
constexpr auto folds = make_folds<T>(std::make_index_sequence<query::aggregation_kernel_count>{});

template <typename T>
partial_result fold_by_code(std::size_t code, const partial_result& acc, zdr::timespec t, const T& v)
{
    // Checked before the table is indexed. The row is not looked at, so an unknown code gives the
    // invalid state for null rows too.
    if (code >= folds<T>.size()) return make_invalid();
    return folds<T>[code](acc, t, v);
}

} // namespace

// The type of the value selects the table, so int64 and double rows of one code can end in
// different alternatives.
partial_result accumulate_row(std::size_t code, const partial_result& acc, zdr::timespec t, const std::int64_t& v)
{
    return fold_by_code(code, acc, t, v);
}

partial_result accumulate_row(std::size_t code, const partial_result& acc, zdr::timespec t, const double& v)
{
    return fold_by_code(code, acc, t, v);
}

partial_result accumulate_row(const query::aggregation_kernel_tag& code, const partial_result& acc, zdr::timespec t,
                              const std::int64_t& v)
{
    // The position of the tag's active alternative is used directly as the kernel code, so the
    // order of the tag's alternatives must match the numbering here.
    return fold_by_code(code.index(), acc, t, v);
}

partial_result accumulate_row(const query::aggregation_kernel_tag& code, const partial_result& acc, zdr::timespec t,
                              const double& v)
{
    return fold_by_code(code.index(), acc, t, v);
}

const tdigest_state* as_tdigest(const partial_result& result) noexcept
{
    // The pointer leads into the result itself and stays valid only while that result lives and
    // keeps this alternative.
    return std::get_if<alt::tdigest>(&result.as_variant());
}

// The header only declares the two templates, so callers elsewhere link against these explicit
// instantiations. A new code needs its own entry below, for both value types.
#define ZDR_ROW_FOLD(C)                                                                                                \
    template partial_result make_row_state<C, std::int64_t>(const zdr::timespec&, const std::int64_t&);                \
    template partial_result make_row_state<C, double>(const zdr::timespec&, const double&);                            \
    template partial_result accumulate_row<C, std::int64_t>(const partial_result&, zdr::timespec,                      \
                                                            const std::int64_t&);                                      \
    template partial_result accumulate_row<C, double>(const partial_result&, zdr::timespec, const double&);
ZDR_ROW_FOLD(0)
ZDR_ROW_FOLD(1) ZDR_ROW_FOLD(2) ZDR_ROW_FOLD(3) ZDR_ROW_FOLD(4) ZDR_ROW_FOLD(5) ZDR_ROW_FOLD(6) ZDR_ROW_FOLD(7)
    ZDR_ROW_FOLD(8) ZDR_ROW_FOLD(9) ZDR_ROW_FOLD(10) ZDR_ROW_FOLD(11) ZDR_ROW_FOLD(12) ZDR_ROW_FOLD(13) ZDR_ROW_FOLD(14)
        ZDR_ROW_FOLD(15) ZDR_ROW_FOLD(16) ZDR_ROW_FOLD(17) ZDR_ROW_FOLD(18) ZDR_ROW_FOLD(19) ZDR_ROW_FOLD(20)
            ZDR_ROW_FOLD(21) ZDR_ROW_FOLD(22) ZDR_ROW_FOLD(23) ZDR_ROW_FOLD(24)
#undef ZDR_ROW_FOLD

} // namespace zdr::aggregation

namespace zdr::query {

// A linear scan that stops at the first match, so the rows should be in ascending time order for
// everything behind it to qualify as well. An empty range returns `last`.
const zdr::timespec* first_row_at_or_after(const zdr::timespec* first, const zdr::timespec* last,
                                           const zdr_time_range_t& window) noexcept
{
    while (first != last && !row_not_before(window.begin, *first)) ++first;
    return first;
}

// Returns the exclusive end that pairs with first_row_at_or_after. With rows at 1, 3, 5 and 7 s
// and the window [3 s, 5 s], that one points at 3 s and this one at 7 s, leaving two rows between
// them. A row exactly at window.end is passed over and so stays inside.
const zdr::timespec* first_row_after(const zdr::timespec* first, const zdr::timespec* last,
                                     const zdr_time_range_t& window) noexcept
{
    while (first != last && !(window.end < *first)) ++first;
    return first;
}

} // namespace zdr::query
