// Ordered value sets: the constant right-hand side of IN once every element
// of the list has one type (int64, double, timestamp or string).
//
// The elements are ascending under T's less-than (strings by unsigned byte
// order, a proper prefix first; timestamps by seconds then nanoseconds) with
// no value twice, in one contiguous array, so membership is one binary
// search. A set is built once and never changed; conditions share it.
//
// Doubles: -0.0 and 0.0 are one element. The order puts NaN explicitly
// before every number (all NaN values are one element), so that a set that
// holds one (the value sets of FIND keep what the entries hold) still sorts
// and searches in a defined way; the IN-list sets never store one, and a
// NaN belongs to no set (NaN = x is false for every x).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "zdr/time/timespec.hpp"

namespace zdr::query {

// The element order of ordered sets: T's less-than; for doubles, NaN first.
template <class T>
struct set_order {
    [[nodiscard]] bool operator()(const T& a, const T& b) const noexcept { return a < b; }
};

template <>
struct set_order<double> {
    [[nodiscard]] bool operator()(double a, double b) const noexcept
    {
        if (std::isnan(a)) return !std::isnan(b);
        if (std::isnan(b)) return false;
        return a < b;
    }
};

template <class T>
struct ordered_set {
    static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, zdr::timespec> ||
                  std::is_same_v<T, std::string>);

    using value_type = T;

    boost::container::flat_set<T, set_order<T>> values;

    // Lower-bound search, then one comparison. A NaN belongs to no set.
    [[nodiscard]] bool contains(const T& value) const noexcept
    {
        if constexpr (std::is_same_v<T, double>) {
            if (std::isnan(value)) return false;
        }
        const auto it = values.lower_bound(value);
        return it != values.end() && !values.value_comp()(value, *it);
    }

    [[nodiscard]] std::size_t size() const noexcept { return values.size(); }
    [[nodiscard]] bool empty() const noexcept { return values.empty(); }
};

// A new set of `input` (any order, repeats allowed): sorted, repeats dropped.
template <class T>
[[nodiscard]] std::shared_ptr<ordered_set<T>> build_ordered_set(std::vector<T> input)
{
    typename boost::container::flat_set<T, set_order<T>>::sequence_type sequence;
    sequence.reserve(input.size());
    for (T& value : input) {
        if constexpr (std::is_same_v<T, double>) {
            if (std::isnan(value)) continue;
        }
        sequence.push_back(std::move(value));
    }
    auto set = std::make_shared<ordered_set<T>>();
    set->values.adopt_sequence(std::move(sequence));
    return set;
}

} // namespace zdr::query
