// What an ORDERBOOK execution is asked for: when to write the book (the
// timeline) and how much of each side to write (the level limit).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::finance {

// The time points of an ORDERBOOK statement: a range [start, end) with a step
// (a step whose parts are all zero means none), or a list of time points,
// ascending and without duplicates (OFFSETS already folded in).
struct orderbook_timeline {
    bool is_list = false;
    zdr::timespec start{0, 0};
    zdr::timespec end{0, 0};
    zdr::time::duration step{};
    std::vector<zdr::timespec> points;

    [[nodiscard]] bool has_step() const noexcept { return !is_list && !zdr::time::is_zero(step); }

    // The time the points cover, [first, last + 1 ns) for a list; an empty
    // list covers nothing (both ends zero).
    [[nodiscard]] std::pair<zdr::timespec, zdr::timespec> span() const noexcept;
};

// A calendar step as nanoseconds: a month counts 2,629,746 s, a year twelve
// months, a day 86,400 s. The count of 54-second units that years, months
// and days make is taken modulo 2^32 as a signed value, as stored books and
// statements have always counted it.
[[nodiscard]] std::int64_t step_nanoseconds(const zdr::time::duration& step) noexcept;

enum class level_limit_kind : std::uint32_t {
    none = 0,
    max_level = 1,
    abs_delta = 2,
    rel_delta = 3,
};

struct level_limit {
    level_limit_kind kind = level_limit_kind::none;
    double abs_delta = std::numeric_limits<double>::quiet_NaN();
    double rel_delta = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t max_level = 0;
    double tick = 0; // a price granularity; statements leave prices as they are
};

// The statement's limit, first given wins: MAX_LEVEL when not 0, else
// LEVEL_ABS_DELTA when 0 or more, else LEVEL_REL_DELTA when 0 or more (a NaN
// delta counts as not given), else none.
[[nodiscard]] level_limit make_level_limit(std::uint64_t max_level, double abs_delta, double rel_delta) noexcept;

[[nodiscard]] constexpr bool is_zero_time(const zdr::timespec& t) noexcept { return t.tv_sec == 0 && t.tv_nsec == 0; }

[[nodiscard]] constexpr bool time_less(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

[[nodiscard]] constexpr bool same_time(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// `t` moved by `n` nanoseconds (either way).
[[nodiscard]] zdr::timespec plus_ns(zdr::timespec t, std::int64_t n) noexcept;

// "<seconds>.<nanoseconds in nine digits>", for messages.
[[nodiscard]] std::string time_text(zdr::timespec t);

} // namespace zdr::finance
