// The window of CREATE AGGREGATED TABLE: HOPPINGWINDOW, TUMBLINGWINDOW or
// INFINITEWINDOW, optionally partitioned by columns.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "zdr/time/duration.hpp"

namespace zdr::query::ast {

// A window size or hop: a number of rows (alternative 0) or a calendar
// duration (alternative 1). The order is fixed: the checks test the index.
using window_extent = std::variant<std::uint64_t, zdr::time::duration>;

// The size and hop of an infinite window. The overflow check after the parse
// recognises exactly this value.
inline constexpr zdr::time::duration infinite_window_duration{
    0, 0, 0, zdr::timespec{std::numeric_limits<std::int64_t>::max(), 999'999'999}};

struct parsed_window {
    std::vector<std::string> partition_by; // as written, quotes removed
    window_extent size = std::uint64_t{0};
    window_extent hop = std::uint64_t{0}; // a tumbling window's hop is its size

    friend bool operator==(const parsed_window&, const parsed_window&) = default;
};

[[nodiscard]] inline parsed_window make_parsed_window(std::vector<std::string> partition_by, window_extent size,
                                                      window_extent hop)
{
    return parsed_window{std::move(partition_by), std::move(size), std::move(hop)};
}

} // namespace zdr::query::ast
