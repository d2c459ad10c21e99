// "+" and "-" over two result columns: int64 with int64 (wrapping, int64
// storage), int64 and double in any mix (the integer rounded to a double,
// double storage), and timestamp with timestamp (the right value read as a
// duration, timestamp storage). Strings, blobs and arrays are never added:
// every other pair is refused. Subtraction is always left minus right.
#include <cstdint>
#include <variant>

#include "zdr/query_results/result_column_operations/kernel_entries.hpp"
#include "zdr/query_results/result_column_operations/row_pairing.hpp"

namespace zdr::query {

namespace {

using detail::row_pairing;

// Seconds wrap in 64 bits; the nanoseconds are brought into [0, 10^9) by
// borrowing from or carrying into the seconds (by division, so values far
// outside the range cost no more than others).
struct wide_time {
    std::uint64_t seconds;
    std::int64_t nanoseconds; // in [0, 10^9)
};

wide_time split(const zdr::timespec& t) noexcept
{
    std::int64_t carry = t.tv_nsec / nanoseconds_per_second;
    std::int64_t rest = t.tv_nsec % nanoseconds_per_second;
    if (rest < 0) {
        rest += nanoseconds_per_second;
        carry -= 1;
    }
    return {static_cast<std::uint64_t>(t.tv_sec) + static_cast<std::uint64_t>(carry), rest};
}

zdr::timespec normalised(std::uint64_t seconds, std::int64_t nanoseconds) noexcept
{
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += nanoseconds_per_second;
    } else if (nanoseconds >= nanoseconds_per_second) {
        seconds += 1;
        nanoseconds -= nanoseconds_per_second;
    }
    return {static_cast<std::int64_t>(seconds), nanoseconds};
}

zdr::timespec timestamp_plus(const zdr::timespec& l, const zdr::timespec& r) noexcept
{
    if (r.tv_sec == 0 && r.tv_nsec == 0) return l;
    const wide_time a = split(l);
    const wide_time b = split(r);
    return normalised(a.seconds + b.seconds, a.nanoseconds + b.nanoseconds);
}

// A duration whose seconds exceed the time's gives the epoch; equal seconds
// with more nanoseconds on the right give a negative distance (-1 s plus the
// complement), which is a value.
zdr::timespec timestamp_minus(const zdr::timespec& l, const zdr::timespec& r) noexcept
{
    if (r.tv_sec == 0 && r.tv_nsec == 0) return l;
    if (r.tv_sec > l.tv_sec) return {0, 0};
    const wide_time a = split(l);
    const wide_time b = split(r);
    return normalised(a.seconds - b.seconds, a.nanoseconds - b.nanoseconds);
}

template <bool Minus>
struct additive {
    std::int64_t operator()(std::int64_t l, std::int64_t r) const noexcept
    {
        const auto a = static_cast<std::uint64_t>(l);
        const auto b = static_cast<std::uint64_t>(r);
        return static_cast<std::int64_t>(Minus ? a - b : a + b);
    }
    double operator()(double l, double r) const noexcept { return Minus ? l - r : l + r; }
    double operator()(std::int64_t l, double r) const noexcept { return (*this)(static_cast<double>(l), r); }
    double operator()(double l, std::int64_t r) const noexcept { return (*this)(l, static_cast<double>(r)); }
    zdr::timespec operator()(const zdr::timespec& l, const zdr::timespec& r) const noexcept
    {
        return Minus ? timestamp_minus(l, r) : timestamp_plus(l, r);
    }
};

template <bool Minus, typename L, typename R>
operation_result additive_kernel(std::int32_t type, row_pairing pairing, const timestamped_values<L>& left,
                                 const column_store& right)
{
    if (const auto* r = std::get_if<R>(&right)) {
        using Out = decltype(additive<Minus>{}(L{}, typename R::value_type{}));
        return detail::run_kernel<Out>(type, pairing, left, *r, additive<Minus>{});
    }
    return incompatible_operands(right);
}

template <bool Minus>
operation_result additive_rows(std::int32_t type, row_pairing pairing, const column_store& left,
                               const column_store& right)
{
    switch (left.index()) {
    case int64_storage:
    case double_storage: {
        const auto numeric = [&](const auto& l) -> operation_result {
            using L = typename std::decay_t<decltype(l)>::value_type;
            if (right.index() == int64_storage) return additive_kernel<Minus, L, int64_values>(type, pairing, l, right);
            return additive_kernel<Minus, L, double_values>(type, pairing, l, right);
        };
        if (left.index() == int64_storage) return numeric(std::get<int64_values>(left));
        return numeric(std::get<double_values>(left));
    }
    case timestamp_storage:
        return additive_kernel<Minus, zdr::timespec, timestamp_values>(type, pairing, std::get<timestamp_values>(left),
                                                                       right);
    default: return incompatible_operands(right);
    }
}

} // namespace

#define ZDR_QUERY_ADDITIVE_ENTRY(name, tag, minus, pairing)                                                            \
    operation_result name(std::int32_t type, const tag&, const column_store& left, const column_store& right)          \
    {                                                                                                                  \
        return additive_rows<minus>(type, row_pairing::pairing, left, right);                                          \
    }

ZDR_QUERY_ADDITIVE_ENTRY(plus_single_single, plus, false, one_row)
ZDR_QUERY_ADDITIVE_ENTRY(plus_single_many, plus, false, broadcast_left)
ZDR_QUERY_ADDITIVE_ENTRY(plus_many_single, plus, false, broadcast_right)
ZDR_QUERY_ADDITIVE_ENTRY(plus_many_many, plus, false, merge)
ZDR_QUERY_ADDITIVE_ENTRY(minus_single_single, minus, true, one_row)
ZDR_QUERY_ADDITIVE_ENTRY(minus_single_many, minus, true, broadcast_left)
ZDR_QUERY_ADDITIVE_ENTRY(minus_many_single, minus, true, broadcast_right)
ZDR_QUERY_ADDITIVE_ENTRY(minus_many_many, minus, true, merge)

#undef ZDR_QUERY_ADDITIVE_ENTRY

} // namespace zdr::query
