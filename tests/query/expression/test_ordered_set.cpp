// Ordered value sets: sorted, without repeats, searched by lower bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zdr/query/expression/factories.hpp"

namespace test_ordered_set {

namespace {

using namespace zdr::query;

// Returns the stored values in stored order, so one comparison checks both sorting and the removal
// of repeats.
template <class T>
std::vector<T> elements(const std::vector<T>& input)
{
    const auto set = build_ordered_set<T>(input);
    return {set->values.begin(), set->values.end()};
}

TEST(OrderedSet, SortedWithoutRepeats)
{
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(elements<std::int64_t>({3, 1, 3, 2}), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(elements<std::int64_t>({0, smallest}), (std::vector<std::int64_t>{smallest, 0}));
    // The two zeros compare equal, so only one is kept.
    EXPECT_EQ(elements<double>({-0.0, 0.0}).size(), 1u);
    // Upper case sorts first because texts are ordered by character code: B is 66, a is 97.
    EXPECT_EQ(elements<std::string>({"b", "a", "B"}), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(elements<std::string>({"ab", "a", "ab", ""}), (std::vector<std::string>{"", "a", "ab"}));
    // std::string compares characters as unsigned, so \xff (255) follows z (122) even where char
    // is signed.
    EXPECT_EQ(elements<std::string>({"\xff", "z"}), (std::vector<std::string>{"z", "\xff"}));
    // Seconds decide first, then nanoseconds.
    EXPECT_EQ(elements<zdr::timespec>({{5, 2}, {5, 1}, {4, 999'999'999}}),
              (std::vector<zdr::timespec>{{4, 999'999'999}, {5, 1}, {5, 2}}));
}

TEST(OrderedSet, Membership)
{
    const auto ints = build_ordered_set<std::int64_t>({1, 2, 3});
    EXPECT_TRUE(ints->contains(2));
    EXPECT_FALSE(ints->contains(0));
    EXPECT_FALSE(ints->contains(4));
    EXPECT_FALSE(build_ordered_set<std::string>({"a", "b"})->contains("A"));
    // Searching an empty set must answer false.
    EXPECT_FALSE(build_ordered_set<std::int64_t>({})->contains(0));
}

TEST(OrderedSet, NaNIsNeverStoredAndNeverFound)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with everything, which breaks the ordering that sorting and lower bound
    // rely on, so it must be dropped beforehand.
    const auto set = build_ordered_set<double>({2.0, nan, 1.0, nan, 3.0});
    EXPECT_EQ(std::vector<double>(set->values.begin(), set->values.end()), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_FALSE(set->contains(nan));
    EXPECT_TRUE(set->contains(3.0));
    // Above the largest element, so the lower bound is the end and must not be read.
    EXPECT_FALSE(set->contains(4.0));
}

} // namespace

} // namespace test_ordered_set
