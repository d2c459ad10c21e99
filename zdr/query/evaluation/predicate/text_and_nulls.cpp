// Concatenation, IS NULL and AT TIME ZONE of conditions.
//
// Concatenation joins texts and int64 values (in signed decimal); blob and
// shared-buffer rows join as their bytes. A null int64 joins as a null text
// (the empty string) rather than as the digits of the smallest int64.
// AT TIME ZONE moves time points to the wall-clock time of the node's zone
// (resolved by statement analysis, else looked up by name once per
// evaluation); a name the time-zone database does not know fails it.
#include <charconv>

#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/evaluation/predicate/operand_views.hpp"
#include "zdr/query/expression/scalar_casts.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query::predicate {

namespace {

// The text of one concatenation part; `digits` holds an integer's text.
struct part {
    std::string_view text;
    bool null = false;
};

template <typename T>
part part_of(const T& v, char (&digits)[24]) noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (v == int64_null) return {{}, true};
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
        return {{digits, static_cast<std::size_t>(end - digits)}, false};
    } else {
        return {text_of(v), false};
    }
}

template <typename A, typename B>
std::string join(const A& a, const B& b)
{
    char da[24];
    char db[24];
    const part pa = part_of(a, da);
    const part pb = part_of(b, db);
    if (pa.null || pb.null) return {};
    std::string out;
    out.reserve(pa.text.size() + pb.text.size());
    out.append(pa.text).append(pb.text);
    return out;
}

template <typename T>
inline constexpr bool joins = std::is_same_v<T, std::int64_t> || is_text<T>;

} // namespace

operand_variant concat_operands(const operand_variant& left, const operand_variant& right)
{
    return with_views(left, right, [](const auto& l, const auto& r) -> operand_variant {
        using L = std::remove_cvref_t<decltype(l)>;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (!(is_one<L> || is_many<L>) || !(is_one<R> || is_many<R>)) {
            throw_invalid_types_for_operation();
        } else if constexpr (!joins<typename L::element> || !joins<typename R::element>) {
            throw_invalid_types_for_operation();
        } else if constexpr (is_one<L> && is_one<R>) {
            return join(l.value, r.value);
        } else {
            const std::size_t n = pair_rows(l, r);
            const auto a = reader(l);
            const auto b = reader(r);
            return kernels::map_rows<std::string>(n, [&](std::size_t i) { return join(a[i], b[i]); });
        }
    });
}

operand_variant is_null_operand(const operand_variant& operand)
{
    return with_view(operand, [](const auto& v) -> operand_variant {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, none_view>) {
            return none_operand{};
        } else if constexpr (std::is_same_v<V, opaque_view>) {
            return false;
        } else if constexpr (is_one<V>) {
            using T = typename V::element;
            if constexpr (std::is_same_v<T, const regex_literal*> || std::is_same_v<T, const find_request*>)
                return false;
            else
                return is_null(v.value);
        } else {
            const auto rows = v.values;
            return make_bitmap_operand(
                kernels::build_row_bitmap(rows.size(), [rows](std::size_t i) { return is_null(rows[i]); }));
        }
    });
}

operand_variant at_time_zone_operand(const at_time_zone& op, const operand_variant& operand)
{
    return with_view(operand, [&op](const auto& v) -> operand_variant {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, none_view>) {
            return none_operand{};
        } else if constexpr (std::is_same_v<V, one<zdr::timespec>> || std::is_same_v<V, many<zdr::timespec>>) {
            const date::time_zone* found = zone_of(op);
            if (found == nullptr) throw_invalid_types_for_operation();
            time::zone_offsets zone(*found);
            if constexpr (is_one<V>) {
                return timestamp_in_zone(zone, v.value);
            } else {
                const auto rows = v.values;
                return kernels::map_rows<zdr::timespec>(
                    rows.size(), [&](std::size_t i) { return timestamp_in_zone(zone, rows[i]); });
            }
        } else {
            throw_invalid_types_for_operation();
        }
    });
}

} // namespace zdr::query::predicate
