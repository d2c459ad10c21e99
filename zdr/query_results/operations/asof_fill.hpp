// Laying a result column over other timestamps "as of" each of them: the
// value of the column's last non-null row at or before the timestamp, or an
// interpolation between the non-null rows around it. The column operations
// of the ASOF JOIN.
//
//   method     0 constant (the row at or before), 1 linear, 2 logarithmic,
//              3 cubic Hermite, 4 and above barycentric rational; only
//              int64 and double columns interpolate, every other kind is
//              filled as constant whatever the method
//   direction  bit 1: rows after the last non-null row take its value;
//              bit 2: rows before the first take the first one's value;
//              without the bit they stay null
//
// A target timestamp equal to a source row takes that row's value
// unchanged, whatever the method; equal source timestamps are handed out
// one per target row of that timestamp, in order, the surplus rows taking
// the last one. Interpolated int64 values are rounded half away from zero;
// a result that is not finite or lies outside (-2^63, 2^63) gives 0 (never
// the null value). A double result that is not a number is the null double.
//
// Every operation is one pass over the column and the target; the column's
// rows and the target must be in ascending timestamp order. Cubic over
// fewer than two distinct non-null timestamps throws zdr::api_exception
// with zdr_e_invalid_argument and the text the statement reports, before
// anything changes; the interpolators' own refusals (abscissas that are not
// strictly increasing) leave as std::exception. A throw leaves the column
// as it was.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The codes of asof_fill_rule::method below 4 (the numbers of the
// statement's interpolation types); 4 and above are barycentric rational.
enum class asof_method : std::int32_t { constant = 0, linear = 1, logarithmic = 2, cubic = 3 };

struct asof_fill_rule {
    std::int32_t method = 0;
    std::int32_t direction = 1;
};

// The column rebuilt over exactly `target` (shared, not copied). An empty
// target empties the column. The column leaves with the aggregation none
// and no partial states.
void resample_column(timestamped_column& column, const row_times& target, asof_fill_rule rule);

// The column rebuilt over the multiset union of its own timestamps (null
// rows included) and `target`; an empty target leaves it unchanged.
void resample_column_union(timestamped_column& column, std::span<const zdr::timespec> target, asof_fill_rule rule);

// Sorted multiset union in place: each timestamp max(count in a, count in b)
// times. Both must be ascending.
void timeline_union(std::vector<zdr::timespec>& a, std::span<const zdr::timespec> b);

} // namespace zdr::query
