/*
 * Merges two partial states of one group, choosing the combine rule by kernel code and the payload
 * type by variant index. merge_state settles empty, conflicting and mismatched operands itself and
 * hands accepted pairs to combine_accepted, which returns a new result. merge_state_into first
 * tries merge_in_place, which updates counts, sums and products inside `a`, and falls back to
 * merge_state when that answers false. Both roads share the accumulate functions, so a change
 * there reaches both. The switches in combine_accepted rely on the `accepted` table having been
 * consulted first.
 */
#include "zdr/aggregation/merge/merge_state.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "zdr/aggregation/merge/combine.hpp"
#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::aggregation {

namespace {

using kernel = aggregation_kernel;

// `i` must be below 64, since a wider shift of a 64-bit value is undefined; kernel_accepts tests
// the index before it calls this.
constexpr std::uint64_t bit(std::size_t i) noexcept { return std::uint64_t{1} << i; }
// Both ends are included: bits(4, 6) is 16 + 32 + 64 = 112, the mask of alternatives 4, 5 and 6.
constexpr std::uint64_t bits(std::size_t from, std::size_t to) noexcept
{
    std::uint64_t m = 0;
    for (std::size_t i = from; i <= to; ++i) m |= bit(i);
    return m;
}

// Indexed by kernel code; bit i of an entry is set when that kernel's combine rule takes
// alternative i. An entry and its case in combine_accepted have to change together: a bit added
// without a branch there can end in std::bad_variant_access at run time.
constexpr std::array<std::uint64_t, query::aggregation_kernel_count> accepted = {
    bit(alt::invalid),        // 0
    bits(4, 6),               // 1 abs_min
    bits(4, 6),               // 2 abs_max
    bits(15, 18),             // 3 adjacent_count
    bits(31, 36),             // 4 array_accum
    bit(alt::count),          // 5 count
    bits(3, 8),               // 6 first
    bit(alt::geometric_mean), // 7
    bit(alt::count_double),   // 8 harmonic_mean
    bits(27, 30),             // 9 value counts
    bit(alt::kurtosis),       // 10
    bits(3, 8),               // 11 last
    bits(4, 6),               // 12 max
    bits(4, 6),               // 13 min
    bit(alt::empty),          // 14 no aggregation
    bits(10, 11),             // 15 product
    bits(37, 38),             // 16 qdigest
    bit(alt::skewness),       // 17
    bits(22, 23),             // 18 spread
    bits(10, 11),             // 19
    bits(10, 11),             // 20
    bits(10, 11),             // 21
    bits(19, 20),             // 22 sum_of_abs_changes
    bit(alt::tdigest),        // 23
    bit(alt::variance),       // 24
};

// A line left out of the table moves the later ones up and leaves a zero at the end, which this
// turns into a compile error.
constexpr bool every_kernel_accepts_a_state() noexcept
{
    for (const std::uint64_t states : accepted)
        if (states == 0) return false;
    return true;
}
static_assert(every_kernel_accepts_a_state(), "each kernel code has its line of accepted states, in code order");

template <std::size_t I>
using payload_t = std::variant_alternative_t<I, partial_result_variant>;

// A new result of alternative I from a payload.
template <std::size_t I>
partial_result result(payload_t<I> p)
{
    // Built by index, since payload types repeat: data_point<shared_bytes> is alternative 3, 7 and
    // 8, and the result has to keep the operands' index.
    return partial_result{std::in_place_index<I>, std::move(p)};
}

// Sum or product of the accumulators (alternatives 10 and 11), into `x`.
template <bool Product>
void accumulate(count_value<double>& x, const count_value<double>& y) noexcept
{
    if (x.count == 0) {
        x = y;
        return;
    }
    // Has to come before the arithmetic: a side without rows holds 0.0 by default, and multiplying
    // {2, 6.0} by {0, 0.0} would turn the product into 0.
    if (y.count == 0) return;
    x.count = wrapping_add(x.count, y.count);
    // A NaN gives way to the other side's value while the counts still add up: as sums, {2, NaN}
    // and {3, 7.5} give {5, 7.5}, and {2, 5.0} and {3, 7.5} give {5, 12.5}.
    if (std::isnan(x.value))
        x.value = y.value;
    else if (!std::isnan(y.value))
        x.value = Product ? x.value * y.value : x.value + y.value;
}

template <bool Product>
void accumulate(count_double_int64& x, const count_double_int64& y) noexcept
{
    if (x.count == 0) {
        x = y;
        return;
    }
    if (y.count == 0) return;
    x.count = wrapping_add(x.count, y.count);
    // int_value has no mark of its own for a missing value, so the double decides for both and the
    // two fields are taken over together.
    if (std::isnan(x.value)) {
        x.value = y.value;
        x.int_value = y.int_value;
    } else if (std::isnan(y.value)) {
        // The count is already added; both value fields of `x` stay as they are.
        return;
    } else if (Product) {
        x.value = x.value * y.value;
        x.int_value = wrapping_mul(x.int_value, y.int_value);
    } else {
        x.value = x.value + y.value;
        x.int_value = wrapping_add(x.int_value, y.int_value);
    }
}

// Works on a copy of `a`'s payload, so neither operand changes. An alternative other than 10 is
// read as 11, and payload throws std::bad_variant_access if it is neither.
template <bool Product>
partial_result combine_accumulator(const partial_result& a, const partial_result& b)
{
    if (a.index() == alt::count_double) {
        count_value<double> r = payload<alt::count_double>(a);
        accumulate<Product>(r, payload<alt::count_double>(b));
        return result<alt::count_double>(r);
    }
    count_double_int64 r = payload<alt::count_double_int64>(a);
    accumulate<Product>(r, payload<alt::count_double_int64>(b));
    return result<alt::count_double_int64>(r);
}

// The states whose merge only adds up fixed-size fields, merged where they
// stand; false for every other state, left untouched.
bool merge_in_place(std::size_t code, partial_result& a, const partial_result& b) noexcept
{
    // Equal indexes let the payload reads below run in a noexcept function: std::get would throw
    // on a mismatch and end the program.
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    case alt::count: return merge_payload_in_place(code, payload<alt::count>(a), payload<alt::count>(b));
    case alt::count_double:
        return merge_payload_in_place(code, payload<alt::count_double>(a), payload<alt::count_double>(b));
    case alt::count_double_int64:
        return merge_payload_in_place(code, payload<alt::count_double_int64>(a), payload<alt::count_double_int64>(b));
    default: return false;
    }
}

template <typename T>
spread_record<T> combine_spread(const spread_record<T>& a, const spread_record<T>& b)
{
    // A side with count 0 holds default points of value 0, which must stay out of the comparison:
    // a low of 5 against it would become 0.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    spread_record<T> r;
    r.count = wrapping_add(a.count, b.count);
    // The whole point moves, so a timestamp stays with its value. Both comparisons are strict, so
    // on a tie the point of `a` is kept.
    r.low = a.low.value > b.low.value ? b.low : a.low;
    r.high = b.high.value > a.high.value ? b.high : a.high;
    return r;
}

// Applies `f` to the payloads of alternative I of both operands and wraps
// the result back into alternative I.
template <std::size_t I, typename F>
partial_result on_payloads(const partial_result& a, const partial_result& b, F&& f)
{
    return result<I>(f(payload<I>(a), payload<I>(b)));
}

template <typename F>
partial_result on_data_points(const partial_result& a, const partial_result& b, F&& f)
{
    switch (a.index()) {
    case 3: return on_payloads<3>(a, b, f);
    case 4: return on_payloads<4>(a, b, f);
    case 5: return on_payloads<5>(a, b, f);
    case 6: return on_payloads<6>(a, b, f);
    case 7: return on_payloads<7>(a, b, f);
    case 8: return on_payloads<8>(a, b, f);
    default: throw_internal_error("not a data point");
    }
}

// Every branch is instantiated whichever index is held, so `f` has to compile for each listed
// type. With alternatives 3, 7 and 8 listed here too, the min and max rules would also need a form
// for byte strings.
template <typename F>
partial_result on_ordered_points(const partial_result& a, const partial_result& b, F&& f)
{
    switch (a.index()) {
    case 4: return on_payloads<4>(a, b, f);
    case 5: return on_payloads<5>(a, b, f);
    case 6: return on_payloads<6>(a, b, f);
    default: throw_internal_error("not an ordered data point");
    }
}

// The rules are objects with a templated call, so that one argument serves each payload type in
// the switches above; a function pointer would be tied to a single type.
struct first_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_first(x, y);
    }
};
struct last_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_last(x, y);
    }
};
struct min_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_min(x, y);
    }
};
struct max_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_max(x, y);
    }
};
struct abs_min_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_abs_min(x, y);
    }
};
struct abs_max_rule {
    template <typename T>
    data_point<T> operator()(const data_point<T>& x, const data_point<T>& y) const
    {
        return combine_abs_max(x, y);
    }
};

// Expects `a` and `b` to hold the same alternative and `code` to accept it, which combine_state
// and merge_state test first. The inner default branches lean on this: for adjacent counts, what
// is not 15 to 17 must be 18, or on_payloads<18> throws std::bad_variant_access.
partial_result combine_accepted(std::size_t code, const partial_result& a, const partial_result& b)
{
    const auto adjacent = [](const auto& x, const auto& y) { return combine_adjacent_count(x, y); };
    const auto append = [](const auto& x, const auto& y) { return append_values(x, y); };
    const auto counts = [](const auto& x, const auto& y) { return merge_value_counts(x, y); };
    const auto digests = [](const auto& x, const auto& y) { return combine_qdigest(x, y); };
    const auto moments = [](const auto& x, const auto& y) { return combine_payload(x, y); };
    const auto spread = [](const auto& x, const auto& y) { return combine_spread(x, y); };
    const auto changes = [](const auto& x, const auto& y) { return combine_abs_changes(x, y); };

    switch (static_cast<kernel>(code)) {
    case kernel::two_columns: return make_invalid();
    case kernel::abs_min: return on_ordered_points(a, b, abs_min_rule{});
    case kernel::abs_max: return on_ordered_points(a, b, abs_max_rule{});
    case kernel::adjacent_count:
        switch (a.index()) {
        case 15: return on_payloads<15>(a, b, adjacent);
        case 16: return on_payloads<16>(a, b, adjacent);
        case 17: return on_payloads<17>(a, b, adjacent);
        default: return on_payloads<18>(a, b, adjacent);
        }
    case kernel::array_accum:
        switch (a.index()) {
        case 31: return on_payloads<31>(a, b, append);
        case 32: return on_payloads<32>(a, b, append);
        case 33: return on_payloads<33>(a, b, append);
        case 34: return on_payloads<34>(a, b, append);
        case 35: return on_payloads<35>(a, b, append);
        default: return on_payloads<36>(a, b, append);
        }
    case kernel::count: {
        const auto& x = payload<alt::count>(a);
        const auto& y = payload<alt::count>(b);
        return result<alt::count>(count_state{wrapping_add(x.count, y.count)});
    }
    case kernel::first: return on_data_points(a, b, first_rule{});
    case kernel::geometric_mean: return on_payloads<alt::geometric_mean>(a, b, moments);
    // These four differ in what was added to the running value before the merge, not in how two
    // running values join, so one sum serves them.
    case kernel::harmonic_mean:
    case kernel::sum_of_squares:
    case kernel::sum:
    case kernel::sum_of_abs: return combine_accumulator<false>(a, b);
    case kernel::value_counts:
        switch (a.index()) {
        case 27: return on_payloads<27>(a, b, counts);
        case 28: return on_payloads<28>(a, b, counts);
        case 29: return on_payloads<29>(a, b, counts);
        default: return on_payloads<30>(a, b, counts);
        }
    case kernel::kurtosis: return on_payloads<alt::kurtosis>(a, b, moments);
    case kernel::last: return on_data_points(a, b, last_rule{});
    case kernel::max: return on_ordered_points(a, b, max_rule{});
    case kernel::min: return on_ordered_points(a, b, min_rule{});
    case kernel::none: return partial_result{};
    case kernel::product: return combine_accumulator<true>(a, b);
    case kernel::qdigest:
        if (a.index() == alt::qdigest_int64) return on_payloads<alt::qdigest_int64>(a, b, digests);
        return on_payloads<alt::qdigest_double>(a, b, digests);
    case kernel::skewness: return on_payloads<alt::skewness>(a, b, moments);
    case kernel::spread:
        if (a.index() == alt::spread_double) return on_payloads<alt::spread_double>(a, b, spread);
        return on_payloads<alt::spread_int64>(a, b, spread);
    case kernel::sum_of_abs_changes:
        if (a.index() == alt::abs_changes_double) return on_payloads<alt::abs_changes_double>(a, b, changes);
        return on_payloads<alt::abs_changes_int64>(a, b, changes);
    case kernel::tdigest:
        return result<alt::tdigest>(combine_tdigest(payload<alt::tdigest>(a), payload<alt::tdigest>(b)));
    case kernel::variance: return on_payloads<alt::variance>(a, b, moments);
    }
    // No default above, so that a kernel without a merge fails to compile.
    throw std::bad_variant_access{};
}

} // namespace

// After a false, merge_state_into goes through merge_state, where two counts under another code
// end as the invalid state.
bool merge_payload_in_place(std::size_t code, count_state& a, const count_state& b) noexcept
{
    if (code != code_of(kernel::count)) return false;
    a.count = wrapping_add(a.count, b.count);
    return true;
}

bool merge_payload_in_place(std::size_t code, count_value<double>& a, const count_value<double>& b) noexcept
{
    // Tested before the cast: if the enum's underlying type is narrower than size_t, a larger code
    // could wrap onto a valid kernel.
    if (code >= kernel_count) return false;
    switch (static_cast<kernel>(code)) {
    case kernel::product: accumulate<true>(a, b); return true;
    case kernel::harmonic_mean:
    case kernel::sum_of_squares:
    case kernel::sum:
    case kernel::sum_of_abs: accumulate<false>(a, b); return true;
    default: return false;
    }
}

// Harmonic mean has no case here, in line with the `accepted` table, where its code takes
// alternative 10 and not 11.
bool merge_payload_in_place(std::size_t code, count_double_int64& a, const count_double_int64& b) noexcept
{
    if (code >= kernel_count) return false;
    switch (static_cast<kernel>(code)) {
    case kernel::product: accumulate<true>(a, b); return true;
    case kernel::sum_of_squares:
    case kernel::sum:
    case kernel::sum_of_abs: accumulate<false>(a, b); return true;
    default: return false;
    }
}

bool kernel_accepts(std::size_t code, std::size_t index) noexcept
{
    // The index test guards the shift and also turns away variant_npos, the index of a valueless
    // result. For code 5 the entry is 2, so index 1 passes and index 2 (bit value 4) does not.
    return code < accepted.size() && index < 64 && (accepted[code] & bit(index)) != 0;
}

partial_result combine_state(std::size_t code, const partial_result& a, const partial_result& b)
{
    if (code >= query::aggregation_kernel_count) throw std::bad_variant_access{};
    // A valueless `b` needs no test of its own: its index is variant_npos, which differs from that
    // of any `a` holding a value.
    if (a.valueless_by_exception() || a.index() != b.index()) throw std::bad_variant_access{};
    if (!kernel_accepts(code, a.index())) throw_internal_error("state not merged by this aggregation");
    return combine_accepted(code, a, b);
}

partial_result merge_state(std::size_t code, const partial_result& a, const partial_result& b)
{
    if (code >= query::aggregation_kernel_count) throw std::bad_variant_access{};
    // Both sides are tested here, because differing indexes are ordinary input below and would not
    // throw.
    if (a.valueless_by_exception() || b.valueless_by_exception()) throw std::bad_variant_access{};
    const std::size_t ta = a.index(), tb = b.index();
    const bool a_accepted = kernel_accepts(code, ta);
    const bool b_accepted = kernel_accepts(code, tb);
    if (ta == tb) {
        if (a_accepted) return combine_accepted(code, a, b);
        if (partial_result_is_data_point(a)) {
            // Counts are not added: under code 5, two points of value 3.0 and count 1 give one
            // point of count 1, with the timestamp of `a`.
            if (same_data_point(a, b)) return a;
            log::detail::log_message(log::level::error, "different data point values while aggregating");
            return make_invalid();
        }
    }
    // Under code 5, an empty `a` and a count of 7 give the count of 7, but an empty `a` and a
    // double data point fall through to the invalid state.
    if (ta == alt::empty && b_accepted) return b;
    if (tb == alt::empty && a_accepted) return a;
    if (ta == alt::empty && tb == alt::empty) return a;
    return make_invalid();
}

void merge_state_into(std::size_t code, partial_result& a, const partial_result& b)
{
    // A code out of range or a valueless `a` skips the shortcut and reaches merge_state, which
    // throws. A valueless `b` gets there too, as its index matches none.
    if (code < query::aggregation_kernel_count && !a.valueless_by_exception() && merge_in_place(code, a, b)) return;
    // The new result is complete before `a` is assigned, so an exception from merge_state comes
    // before the assignment.
    a = merge_state(code, a, b);
}

partial_result merge_state(const query::aggregation_kernel_tag& code, const partial_result& a, const partial_result& b)
{
    if (code.valueless_by_exception()) throw std::bad_variant_access{};
    // The tag carries the kernel code as its variant index, so the order of its alternatives has
    // to follow the code order of the `accepted` table.
    return merge_state(code.index(), a, b);
}

partial_result merge_partial_results(const partial_result& left, const partial_result& right,
                                     aggregation_descriptor descriptor)
{
    // Only the kernel code steers the merge; the descriptor's aggregation field is not read.
    return merge_state(static_cast<std::size_t>(descriptor.kernel), left, right);
}

} // namespace zdr::aggregation
