#include "zdr/query/common/time_range_pushdown.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <date/tz.h>

#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace zdr::query {

// Named, not anonymous: a unity batch may hold another file with helpers of
// these names.
namespace time_range_pushdown_detail {

using time::time_range;

[[nodiscard]] zdr::timespec next_nanosecond(zdr::timespec t) noexcept
{
    if (t.tv_sec == std::numeric_limits<std::int64_t>::max() && t.tv_nsec >= 999'999'999) return t;
    if (++t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
    return t;
}

enum class comparison { equal, less, less_equal, greater, greater_equal };

[[nodiscard]] comparison mirrored(comparison c) noexcept
{
    switch (c) {
    case comparison::less: return comparison::greater;
    case comparison::less_equal: return comparison::greater_equal;
    case comparison::greater: return comparison::less;
    case comparison::greater_equal: return comparison::less_equal;
    default: return c;
    }
}

[[nodiscard]] bool plain_timestamp(const conditional_expression& c) noexcept
{
    const auto* id = std::get_if<identifier>(&c.storage());
    return id && id->table_name.empty() && id->path.empty() && id->column_name == "$timestamp";
}

// Where a range narrowed from below ends: 5000-01-01T00:00:00Z.
constexpr zdr::timespec far_end = default_time_range.end;
constexpr zdr::timespec epoch{0, 0};

// The instants a comparison of `$timestamp` keeps, as bounds: rows at or
// after `from` (or after it, when `from_open`) and before `to` (or at it,
// when `to_closed`).
struct time_window {
    zdr::timespec from = epoch;
    bool from_open = false;
    zdr::timespec to = far_end;
    bool to_closed = false;
};

[[nodiscard]] time_window window_of(comparison op, const zdr::timespec& t) noexcept
{
    switch (op) {
    case comparison::equal: return {t, false, t, true};
    case comparison::less: return {epoch, false, t, false};
    case comparison::less_equal: return {epoch, false, t, true};
    case comparison::greater: return {t, true, far_end, false};
    case comparison::greater_equal: return {t, false, far_end, false};
    }
    return {};
}

// Narrows every range by a window; an upper bound alone starts the range at
// the epoch, a lower bound alone ends it at 5000-01-01.
void narrow(std::vector<time_range>& ranges, const time_window& w)
{
    const zdr::timespec begin = w.from_open ? next_nanosecond(w.from) : w.from;
    const zdr::timespec end = w.to_closed ? next_nanosecond(w.to) : w.to;
    for (time_range& r : ranges) {
        r.first = std::max(r.first, begin);
        r.second = std::min(r.second, end);
        if (r.second < r.first) r.second = r.first;
    }
}

[[nodiscard]] zdr::timespec shifted(const zdr::timespec& t, std::int64_t seconds) noexcept
{
    std::int64_t s = 0;
    if (__builtin_sub_overflow(t.tv_sec, seconds, &s)) return seconds > 0 ? epoch : far_end;
    return std::max(zdr::timespec{s, t.tv_nsec}, epoch);
}

enum class zoned_fold { none, exact, narrowed };

// `$timestamp AT TIME ZONE z <op> t` compares each row's time plus the
// zone's offset at that row with t, so the rows it keeps lie around t less
// an offset. Where the zone keeps one offset within a day and a half of t
// (more than any offset), that shift is exact: the comparison is folded
// into the ranges. Next to a change of offset the offset at t's instant
// alone would lose rows (an hour of rows before a spring change) and keep
// rows that fail: the smallest and largest offset of that span bound every
// row that can pass, the ranges are narrowed to them and the comparison
// stays in the condition. A zone the database cannot place leaves the
// comparison to the nodes.
[[nodiscard]] zoned_fold narrow_zoned(std::vector<time_range>& ranges, comparison op, const zdr::timespec& t,
                                      const at_time_zone& zone)
{
    const date::time_zone* z = zone.resolved_zone;
    if (z == nullptr) {
        std::string name = zone.zone;
        z = time::find_time_zone(name);
    }
    if (z == nullptr || zdr::is_null(t)) return zoned_fold::none;
    constexpr std::int64_t reach = 36 * 3600;
    if (t.tv_sec < std::numeric_limits<std::int64_t>::min() / 2 + reach ||
        t.tv_sec > std::numeric_limits<std::int64_t>::max() / 2 - reach)
        return zoned_fold::none;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    try {
        using date::sys_seconds;
        sys_seconds at{std::chrono::seconds{t.tv_sec - reach}};
        const sys_seconds last{std::chrono::seconds{t.tv_sec + reach}};
        bool first = true;
        for (int spans = 0; spans < 16; ++spans) {
            const date::sys_info info = z->get_info(at);
            const std::int64_t offset = info.offset.count();
            lowest = first ? offset : std::min(lowest, offset);
            highest = first ? offset : std::max(highest, offset);
            first = false;
            if (info.end > last) break;
            at = info.end;
        }
    } catch (const std::exception&) {
        return zoned_fold::none;
    }
    time_window w = window_of(op, t);
    if (op == comparison::equal || op == comparison::greater || op == comparison::greater_equal)
        w.from = shifted(t, highest);
    if (op == comparison::equal || op == comparison::less || op == comparison::less_equal) w.to = shifted(t, lowest);
    narrow(ranges, w);
    return lowest == highest ? zoned_fold::exact : zoned_fold::narrowed;
}

[[nodiscard]] const at_time_zone* zoned_timestamp(const conditional_expression& c) noexcept
{
    const auto* node = std::get_if<unary_node<conditional_expression, at_time_zone>>(&c.storage());
    if (node == nullptr || !*node || !plain_timestamp((*node)->operand)) return nullptr;
    return &(*node)->op;
}

template <class Node>
[[nodiscard]] std::optional<conditional_expression> fold_comparison(std::vector<time_range>& ranges, const Node& n,
                                                                    comparison op)
{
    const auto* right_time = std::get_if<zdr::timespec>(&n->right.storage());
    const auto* left_time = std::get_if<zdr::timespec>(&n->left.storage());
    const conditional_expression* tested = nullptr;
    const zdr::timespec* t = nullptr;
    if (right_time) {
        tested = &n->left;
        t = right_time;
    } else if (left_time) {
        tested = &n->right;
        t = left_time;
        op = mirrored(op);
    } else {
        return std::nullopt;
    }
    if (plain_timestamp(*tested)) {
        narrow(ranges, window_of(op, *t));
    } else if (const at_time_zone* zone = zoned_timestamp(*tested)) {
        // Narrowed only: the ranges changed, the comparison stays.
        if (narrow_zoned(ranges, op, *t, *zone) != zoned_fold::exact) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return conditional_expression{true};
}

// The folded condition, or nothing when nothing below `c` was folded.
[[nodiscard]] std::optional<conditional_expression> fold(std::vector<time_range>& ranges,
                                                         const conditional_expression& c)
{
    return std::visit(
        [&](const auto& held) -> std::optional<conditional_expression> {
            using held_type = std::remove_cvref_t<decltype(held)>;
            if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, and_>>) {
                if (!held) return std::nullopt;
                auto left = fold(ranges, held->left);
                auto right = fold(ranges, held->right);
                if (!left && !right) return std::nullopt;
                return conditional_expression{make_binary_node(left ? std::move(*left) : held->left,
                                                               right ? std::move(*right) : held->right, held->op)};
            } else if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, equal>>) {
                return held ? fold_comparison(ranges, held, comparison::equal) : std::nullopt;
            } else if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, less>>) {
                return held ? fold_comparison(ranges, held, comparison::less) : std::nullopt;
            } else if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, less_equal>>) {
                return held ? fold_comparison(ranges, held, comparison::less_equal) : std::nullopt;
            } else if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, greater>>) {
                return held ? fold_comparison(ranges, held, comparison::greater) : std::nullopt;
            } else if constexpr (std::is_same_v<held_type, binary_node<conditional_expression, greater_equal>>) {
                return held ? fold_comparison(ranges, held, comparison::greater_equal) : std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        c.storage());
}

} // namespace time_range_pushdown_detail

conditional_expression push_down_time_ranges(std::vector<time::time_range>& ranges,
                                             const conditional_expression& condition)
{
    time::normalize_ranges(ranges);
    if (auto folded = time_range_pushdown_detail::fold(ranges, condition)) return std::move(*folded);
    return condition;
}

} // namespace zdr::query
