// IN of conditions: the left value, or each row's value, is sought in the
// right collection (a set literal or a column).
//
// Numbers meet numbers (a double is a member of an int64 collection only
// when it is integral and inside the int64 range), time points time points,
// texts texts, by bytes; a blob view never meets a shared-buffer view. A
// null needle is never a member. Kinds that do not meet, and an empty
// collection, give no row. Set literals are sorted and searched by halving;
// a collection that is not sorted (a column) is scanned.
#include <algorithm>
#include <cmath>
#include <optional>

#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/evaluation/predicate/operand_views.hpp"

namespace zdr::query::predicate {

namespace {

// The needle in the members' domain, or nothing when it cannot be a member.
template <typename M, typename N>
std::optional<std::conditional_t<is_text<M>, std::string_view, M>> key_of(const N& needle)
{
    if constexpr (std::is_same_v<M, std::int64_t> && is_number<N>) {
        if constexpr (std::is_same_v<N, double>) {
            constexpr double limit = 9223372036854775808.0; // 2^63
            if (!std::isfinite(needle) || std::trunc(needle) != needle || needle <= -limit || needle >= limit)
                return std::nullopt;
            return static_cast<std::int64_t>(needle);
        } else {
            if (is_null(needle)) return std::nullopt;
            return static_cast<std::int64_t>(needle);
        }
    } else if constexpr (std::is_same_v<M, double> && is_number<N>) {
        if (is_null(needle)) return std::nullopt;
        return static_cast<double>(needle);
    } else if constexpr (std::is_same_v<M, zdr::timespec> && std::is_same_v<N, zdr::timespec>) {
        if (is_null(needle)) return std::nullopt;
        return needle;
    } else if constexpr (is_text<M> && is_text<N>) {
        if (is_null(needle)) return std::nullopt;
        return text_of(needle);
    } else {
        return std::nullopt;
    }
}

template <typename M, typename N>
inline constexpr bool meets = (is_number<N> && (std::is_same_v<M, std::int64_t> || std::is_same_v<M, double>)) ||
                              (std::is_same_v<M, zdr::timespec> && std::is_same_v<N, zdr::timespec>) ||
                              (is_text<M> && is_text<N> &&
                               !((std::is_same_v<M, byte_range> && std::is_same_v<N, shared_buffer>) ||
                                 (std::is_same_v<M, shared_buffer> && std::is_same_v<N, byte_range>)));

template <typename M>
struct collection {
    std::span<const M> members;
    bool sorted;

    static int order(const M& a, const M& b) noexcept
    {
        if constexpr (is_text<M>)
            return compare_bytes(text_of(a), text_of(b));
        else if constexpr (std::is_same_v<M, zdr::timespec>)
            return compare_times(a, b);
        else
            return (a > b) - (a < b);
    }

    explicit collection(std::span<const M> m)
        : members(m), sorted(std::is_sorted(m.begin(), m.end(), [](const M& a, const M& b) { return order(a, b) < 0; }))
    {}

    template <typename K>
    [[nodiscard]] bool contains(const K& key) const noexcept
    {
        const auto compare = [](const M& m, const K& k) noexcept {
            if constexpr (is_text<M>)
                return compare_bytes(text_of(m), k);
            else if constexpr (std::is_same_v<M, zdr::timespec>)
                return compare_times(m, k);
            else
                return (m > k) - (m < k);
        };
        if (sorted) {
            const auto it = std::lower_bound(members.begin(), members.end(), key,
                                             [&](const M& m, const K& k) { return compare(m, k) < 0; });
            return it != members.end() && compare(*it, key) == 0;
        }
        return std::any_of(members.begin(), members.end(), [&](const M& m) { return compare(m, key) == 0; });
    }
};

operand_variant no_row() { return predicate_result{predicate_kind::all_false, {}}; }

} // namespace

operand_variant in_operands(const operand_variant& left, const operand_variant& right)
{
    return with_views(left, right, [](const auto& l, const auto& r) -> operand_variant {
        using L = std::remove_cvref_t<decltype(l)>;
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (!is_many<R>) {
            throw_invalid_types_for_operation();
        } else {
            using M = typename R::element;
            if (r.size() == 0) return no_row();
            if constexpr (std::is_same_v<L, none_view> || std::is_same_v<L, opaque_view>) {
                return no_row();
            } else if constexpr (!meets<M, typename L::element>) {
                return no_row();
            } else {
                const collection<M> set(r.values);
                if constexpr (is_one<L>) {
                    const auto key = key_of<M>(l.value);
                    return key.has_value() && set.contains(*key);
                } else {
                    const auto rows = l.values;
                    return make_bitmap_operand(kernels::build_row_bitmap(rows.size(), [&](std::size_t i) {
                        const auto key = key_of<M>(rows[i]);
                        return key.has_value() && set.contains(*key);
                    }));
                }
            }
        }
    });
}

} // namespace zdr::query::predicate
