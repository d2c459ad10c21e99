// Cast and negation of conditions. A cast turns time points into a count of
// nanoseconds, microseconds, milliseconds or seconds since the epoch
// (truncated toward zero); negation flips a flag, negates numbers (the
// int64 null stays the null) and takes time points from the epoch, which
// clamps every time point after the epoch to the epoch. A null time point
// stays null under both.
#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/evaluation/predicate/operand_views.hpp"
#include "zdr/query/expression/scalar_casts.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::predicate {

namespace {

std::int64_t cast_one(cast_kind kind, const zdr::timespec& t)
{
    const std::int64_t converted = timestamp_to_epoch(kind, t); // throws for a kind that is no epoch unit
    return zdr::is_null(t) ? int64_null : converted;
}

bool negate(bool v) noexcept { return !v; }
std::int64_t negate(std::int64_t v) noexcept { return zdr::time::wrapping_negate(v); }
double negate(double v) noexcept { return -v; }
zdr::timespec negate(const zdr::timespec& v) noexcept
{
    if (zdr::is_null(v)) return v;
    zdr::timespec epoch{0, 0};
    zdr::time::sub_duration(epoch, v);
    return epoch;
}

} // namespace

operand_variant cast_operand(cast_kind kind, const operand_variant& operand)
{
    return with_view(operand, [kind](const auto& v) -> operand_variant {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, none_view>) {
            return none_operand{};
        } else if constexpr (std::is_same_v<V, one<zdr::timespec>>) {
            return cast_one(kind, v.value);
        } else if constexpr (std::is_same_v<V, many<zdr::timespec>>) {
            const auto rows = v.values;
            return kernels::map_rows<std::int64_t>(rows.size(), [&](std::size_t i) { return cast_one(kind, rows[i]); });
        } else {
            throw_invalid_types_for_operation();
        }
    });
}

operand_variant negation_operand(const operand_variant& operand)
{
    return with_view(operand, [](const auto& v) -> operand_variant {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, none_view>) {
            return none_operand{};
        } else if constexpr (std::is_same_v<V, one<bool>> || std::is_same_v<V, one<std::int64_t>> ||
                             std::is_same_v<V, one<double>> || std::is_same_v<V, one<zdr::timespec>>) {
            return negate(v.value);
        } else if constexpr (std::is_same_v<V, many<std::int64_t>> || std::is_same_v<V, many<double>> ||
                             std::is_same_v<V, many<zdr::timespec>>) {
            using T = typename V::element;
            const auto rows = v.values;
            return kernels::map_rows<T>(rows.size(), [&](std::size_t i) { return negate(rows[i]); });
        } else {
            throw_invalid_types_for_operation();
        }
    });
}

} // namespace zdr::query::predicate
