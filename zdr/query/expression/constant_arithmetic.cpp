#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <date/tz.h>

#include "zdr/query/expression/constant_handlers.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/epoch_units.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::constant_handlers {

namespace constant_arithmetic {

namespace tag = condition_tag;

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

bool is_integral(std::uint8_t t) noexcept { return t == tag::integer || t == tag::boolean; }

std::int64_t integral_of(const conditional_expression& value) noexcept
{
    if (const auto* b = std::get_if<bool>(&value.storage())) return *b ? 1 : 0;
    return std::get<std::int64_t>(value.storage());
}

double double_of(const conditional_expression& value) noexcept
{
    if (const auto* d = std::get_if<double>(&value.storage())) return *d;
    return static_cast<double>(integral_of(value));
}

std::int64_t integer_quotient(std::int64_t left, std::int64_t right) noexcept
{
    if (right == 0) return int64_null;
    if (right == -1) return zdr::time::wrapping_negate(left); // INT64_MIN / -1 wraps to INT64_MIN
    return left / right;
}

std::int64_t integer_remainder(std::int64_t left, std::int64_t right) noexcept
{
    if (right == 0) return int64_null;
    if (right == -1) return 0; // INT64_MIN % -1 traps on x86-64; the exact remainder is 0
    return left % right;
}

std::optional<std::int64_t> integer_result(std::uint8_t node_tag, std::int64_t l, std::int64_t r) noexcept
{
    switch (node_tag) {
    case tag::plus: return zdr::time::wrapping_add(l, r);
    case tag::minus: return zdr::time::wrapping_sub(l, r);
    case tag::times: return zdr::time::wrapping_mul(l, r);
    case tag::divide: return integer_quotient(l, r);
    case tag::modulus: return integer_remainder(l, r);
    case tag::bitwise_and: return l & r;
    default: return std::nullopt;
    }
}

// Bitwise AND of two booleans is not here: it is the int64 0 or 1, as the
// rows compute it.
std::optional<bool> boolean_result(std::uint8_t node_tag, bool l, bool r) noexcept
{
    switch (node_tag) {
    case tag::plus: return l || r;
    case tag::minus: return l || !r;
    case tag::times: return l && r;
    default: return std::nullopt; // divide and modulus of two booleans stay
    }
}

// Whether an int64, double or boolean operand is the null of its kind (a
// boolean never is).
bool is_null_number(const conditional_expression& value) noexcept
{
    if (const auto* n = std::get_if<std::int64_t>(&value.storage())) return *n == int64_null;
    if (const auto* d = std::get_if<double>(&value.storage())) return std::isnan(*d);
    return false;
}

std::optional<double> double_result(std::uint8_t node_tag, bool both_double, double l, double r) noexcept
{
    switch (node_tag) {
    case tag::plus: return l + r;
    case tag::minus: return l - r;
    case tag::times: return l * r;
    case tag::divide:
        if (both_double && r == 0.0) return std::numeric_limits<double>::quiet_NaN();
        return l / r;
    case tag::modulus:
        // Only two doubles have a remainder rule. It is the one the rows
        // compute, so that an expression has one value whether it is folded
        // or evaluated: the IEEE remainder, the quotient rounded to the
        // nearest, ties to even (7.5 % 2.0 is -0.5, where fmod gives 1.5);
        // a zero divisor (either sign) gives NaN.
        if (!both_double) return std::nullopt;
        if (r == 0.0) return std::numeric_limits<double>::quiet_NaN();
        return std::remainder(l, r);
    default: return std::nullopt; // bitwise AND of doubles stays
    }
}

// Nanoseconds since the epoch in 128 bits, and back with a range check.
__int128 total_nanoseconds(const zdr::timespec& t) noexcept
{
    return static_cast<__int128>(t.tv_sec) * nanoseconds_per_second + t.tv_nsec;
}

zdr::timespec timespec_of(__int128 total) noexcept
{
    __int128 seconds = total / nanoseconds_per_second;
    __int128 nanoseconds = total % nanoseconds_per_second;
    if (nanoseconds < 0) {
        nanoseconds += nanoseconds_per_second;
        seconds -= 1;
    }
    if (seconds < std::numeric_limits<std::int64_t>::min() || seconds > std::numeric_limits<std::int64_t>::max())
        return zdr::null_timespec;
    return zdr::timespec{static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanoseconds)};
}

zdr::timespec timestamp_sum(const zdr::timespec& left, const zdr::timespec& right) noexcept
{
    if (right.tv_sec == 0 && right.tv_nsec == 0) return left;
    return timespec_of(total_nanoseconds(left) + total_nanoseconds(right));
}

// Moving back by more than the left operand clamps to the zero timestamp.
zdr::timespec timestamp_difference(const zdr::timespec& left, const zdr::timespec& right) noexcept
{
    if (right.tv_sec == 0 && right.tv_nsec == 0) return left;
    if (right > left) return zdr::timespec{0, 0};
    return timespec_of(total_nanoseconds(left) - total_nanoseconds(right));
}

} // namespace constant_arithmetic

bool fold_arithmetic(std::uint8_t node_tag, conditional_expression& slot, const conditional_expression& left,
                     const conditional_expression& right)
{
    using namespace constant_arithmetic;
    const std::uint8_t lt = left.tag();
    const std::uint8_t rt = right.tag();
    if (lt == tag::timestamp && rt == tag::timestamp) {
        if (node_tag != tag::plus && node_tag != tag::minus) return false;
        const auto& l = std::get<zdr::timespec>(left.storage());
        const auto& r = std::get<zdr::timespec>(right.storage());
        // A null operand gives the null, as a null row does.
        if (zdr::is_null(l) || zdr::is_null(r))
            slot = zdr::null_timespec;
        else
            slot = node_tag == tag::plus ? timestamp_sum(l, r) : timestamp_difference(l, r);
        return true;
    }
    const bool l_number = is_integral(lt) || lt == tag::floating;
    const bool r_number = is_integral(rt) || rt == tag::floating;
    if (!l_number || !r_number) return false;
    // A null operand (the int64 null, a NaN) gives the null of the result,
    // as a null row does, for the pairs that have a rule.
    const bool null_operand = is_null_number(left) || is_null_number(right);
    if (lt == tag::boolean && rt == tag::boolean && node_tag != tag::bitwise_and) {
        const auto out = boolean_result(node_tag, std::get<bool>(left.storage()), std::get<bool>(right.storage()));
        if (!out) return false;
        slot = conditional_expression(std::in_place_type<bool>, *out);
        return true;
    }
    if (is_integral(lt) && is_integral(rt)) {
        const auto out = integer_result(node_tag, integral_of(left), integral_of(right));
        if (!out) return false;
        slot = null_operand ? int64_null : *out;
        return true;
    }
    const bool both_double = lt == tag::floating && rt == tag::floating;
    const auto out = double_result(node_tag, both_double, double_of(left), double_of(right));
    if (!out) return false;
    slot = null_operand ? std::numeric_limits<double>::quiet_NaN() : *out;
    return true;
}

bool fold_negation(conditional_expression& slot, const conditional_expression& operand)
{
    using namespace constant_arithmetic;
    switch (operand.tag()) {
    case tag::integer: slot = zdr::time::wrapping_negate(std::get<std::int64_t>(operand.storage())); return true;
    case tag::floating: slot = -std::get<double>(operand.storage()); return true;
    case tag::boolean:
        slot = conditional_expression(std::in_place_type<bool>, !std::get<bool>(operand.storage()));
        return true;
    case tag::timestamp:
        slot = timestamp_difference(zdr::timespec{0, 0}, std::get<zdr::timespec>(operand.storage()));
        return true;
    default: return false;
    }
}

bool fold_cast(conditional_expression& slot, const conditional_expression& operand, cast_kind kind)
{
    using namespace constant_arithmetic;
    if (operand.tag() != tag::timestamp) return false;
    const auto& t = std::get<zdr::timespec>(operand.storage());
    std::int64_t unit = 0;
    switch (kind) {
    case cast_kind::epoch_ns: unit = 1; break;
    case cast_kind::epoch_us: unit = 1'000; break;
    case cast_kind::epoch_ms: unit = 1'000'000; break;
    case cast_kind::epoch_s: unit = nanoseconds_per_second; break;
    default: throw_api_exception(zdr_e_incompatible_type);
    }
    // Exact for every time point; a count past the int64 range (the
    // nanoseconds of a time after 2262) is the int64 null.
    slot = zdr::time::epoch_units(t, unit).value_or(std::numeric_limits<std::int64_t>::min());
    return true;
}

bool fold_at_time_zone(conditional_expression& slot, const conditional_expression& operand, const at_time_zone& zone)
{
    using namespace constant_arithmetic;
    if (operand.tag() != tag::timestamp || zone.resolved_zone == nullptr) return false;
    const auto t = std::get<zdr::timespec>(operand.storage());
    if (zdr::is_null(t)) {
        slot = t;
        return true;
    }
    const date::sys_seconds instant{std::chrono::seconds{t.tv_sec}};
    std::int64_t offset = 0;
    try {
        offset = zone.resolved_zone->get_info(instant).offset.count();
    } catch (const std::exception&) {
        return false; // an instant the database cannot place: left to the rows' evaluation
    }
    std::int64_t seconds = 0;
    if (__builtin_add_overflow(t.tv_sec, offset, &seconds)) {
        slot = zdr::null_timespec;
        return true;
    }
    slot = zdr::timespec{seconds, t.tv_nsec};
    return true;
}

} // namespace zdr::query::constant_handlers
