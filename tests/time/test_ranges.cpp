/*
 * Checks that normalize_ranges rewrites a vector of time ranges in place, sorted by begin, with
 * overlapping or touching ranges merged and empty ones dropped. One test runs a table of inputs
 * and expected results, the other pins the vector's buffer across the call.
 */
#include <vector>

#include <gtest/gtest.h>

#include "zdr/time/ranges.hpp"

namespace {

using zdr::time::time_range;

// Whole seconds only: the rows that touch or miss by a nanosecond spell out both time points
// instead.
time_range r(std::int64_t begin, std::int64_t end) { return {{begin, 0}, {end, 0}}; }

struct ranges_case {
    const char* what;
    std::vector<time_range> input;
    std::vector<time_range> expected;
};

TEST(NormalizeRanges, Cases)
{
    const std::vector<ranges_case> cases = {
        {"empty list", {}, {}},
        {"one range", {r(1, 2)}, {r(1, 2)}},
        {"one empty range", {r(3, 3)}, {}},
        {"touching ranges chain", {r(10, 20), r(0, 5), r(5, 10)}, {r(0, 20)}},
        {"contained range", {r(0, 10), r(2, 3)}, {r(0, 10)}},
        {"gap of one second", {r(0, 10), r(11, 20)}, {r(0, 10), r(11, 20)}},
        {"gap of one nanosecond", {{{0, 0}, {10, 0}}, {{10, 1}, {20, 0}}}, {{{0, 0}, {10, 0}}, {{10, 1}, {20, 0}}}},
        {"touch at nanoseconds", {{{0, 0}, {10, 5}}, {{10, 5}, {20, 0}}}, {{{0, 0}, {20, 0}}}},
        {"empty range dropped first", {r(3, 3), r(1, 2)}, {r(1, 2)}},
        {"inverted range kept", {r(5, 1), r(2, 3)}, {r(2, 3), r(5, 1)}},
        {"duplicates", {r(1, 4), r(1, 4), r(1, 4)}, {r(1, 4)}},
        {"same begin, longer end wins", {r(1, 9), r(1, 4)}, {r(1, 9)}},
        {"overlap extends the end", {r(0, 5), r(3, 8), r(20, 30), r(7, 9)}, {r(0, 9), r(20, 30)}},
        {"negative time points", {r(-10, -5), r(-5, 0), r(-20, -15)}, {r(-20, -15), r(-10, 0)}},
    };
    for (const auto& c : cases) {
        // The call changes its argument, so each case works on a copy of the const table's input.
        std::vector<time_range> ranges = c.input;
        zdr::time::normalize_ranges(ranges);
        EXPECT_EQ(ranges, c.expected) << c.what;
    }
}

TEST(NormalizeRanges, WorksInPlaceWithoutAllocating)
{
    std::vector<time_range> ranges = {r(10, 20), r(0, 5), r(5, 10), r(30, 30)};
    // Pointer and capacity are noted before the call. A result built in a second vector and
    // swapped in would change the pointer, even though the four ranges shrink to one.
    const auto* data = ranges.data();
    const auto capacity = ranges.capacity();
    zdr::time::normalize_ranges(ranges);
    EXPECT_EQ(ranges.data(), data);
    EXPECT_EQ(ranges.capacity(), capacity);
    EXPECT_EQ(ranges, (std::vector<time_range>{r(0, 20)}));
}

} // namespace
