// A DATEPART filter of a time restriction: one calendar component of the
// row's timestamp compared with a constant, as in
// DATEPART(month, $timestamp) >= 3 or DATEPART(weekday, $timestamp) != sunday.
#pragma once

#include <chrono>
#include <cstdint>

namespace zdr::time {

// The component compared; 0 means "no filter".
enum class datepart : std::int32_t {
    none = 0,
    year = 1,
    month = 3,
    day = 5,
    weekday = 7,
};

// The comparison; 0 means "no filter".
enum class relationship : std::int32_t {
    none = 0,
    equal = 1,
    not_equal = 2,
    less = 3,
    less_equal = 4,
    greater = 5,
    greater_equal = 6,
};

// All three fields 0 when no filter was written. The value is the integer
// as written (not checked against the component: month 13 is kept), or for a
// weekday the C encoding, Sunday 0 to Saturday 6.
struct datepart_filter {
    // Qualified type names: the members share the names of their types.
    zdr::time::datepart part = zdr::time::datepart::none;
    zdr::time::relationship relationship = zdr::time::relationship::none;
    std::int32_t value = 0;

    constexpr datepart_filter() noexcept = default;
    constexpr datepart_filter(zdr::time::datepart p, zdr::time::relationship r, std::int32_t v) noexcept
        : part{p}, relationship{r}, value{v}
    {}
    constexpr datepart_filter(zdr::time::relationship r, std::chrono::weekday w) noexcept
        : part{zdr::time::datepart::weekday}, relationship{r}, value{static_cast<std::int32_t>(w.c_encoding())}
    {}

    [[nodiscard]] constexpr bool empty() const noexcept { return part == zdr::time::datepart::none; }

    friend constexpr bool operator==(const datepart_filter&, const datepart_filter&) noexcept = default;
};

} // namespace zdr::time
