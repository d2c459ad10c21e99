// Finished values of group states read where the states stand, for the
// filing of merged groups as result rows.
#pragma once

#include <cstdint>
#include <limits>

#include "zdr/aggregation/merge/group_state.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

// The cell of a state of the commonest kinds (counts, sums, means, chosen
// rows) under the finishing step `step` of its aggregation, as
// finalize_partial_result and its cell give it, with no partial result made
// for it. False for any other state, which takes the general road
// (timestamped_column::push_value).
// Inline: it runs once a cell in the filing's loop.
[[nodiscard]] inline bool finished_in_place(const aggregation::group_state& s, aggregation::finalize_step step,
                                            value_cell& cell)
{
    namespace alt = aggregation::alt;
    using aggregation::payload;
    using step_kind = aggregation::finalize_step;
    // Counts are unsigned in every formula.
    const auto as_double = [](std::int64_t n) { return static_cast<double>(static_cast<std::uint64_t>(n)); };
    const std::int32_t count_type = 4;
    switch (step) {
    case step_kind::count:
        if (s.tag() == alt::empty)
            cell = value_cell::of_int64(0, count_type);
        else if (s.tag() == alt::count)
            cell = value_cell::of_int64(payload<alt::count>(s).count, count_type);
        else
            return false;
        return true;
    case step_kind::accumulated:
        if (s.tag() == alt::empty) {
            cell = value_cell::null();
        } else if (s.tag() == alt::count_double) {
            const auto& v = payload<alt::count_double>(s);
            cell = value_cell::of_double(v.count != 0 ? v.value : std::numeric_limits<double>::quiet_NaN());
        } else if (s.tag() == alt::count_double_int64) {
            const auto& v = payload<alt::count_double_int64>(s);
            cell = value_cell::of_int64(v.count != 0 ? v.int_value : zdr::int64_null);
        } else {
            return false;
        }
        return true;
    case step_kind::arithmetic_mean:
        if (s.tag() == alt::empty) {
            cell = value_cell::null();
        } else if (s.tag() == alt::count_double) {
            const auto& v = payload<alt::count_double>(s);
            cell = v.count != 0 ? value_cell::of_double(v.value / as_double(v.count)) : value_cell::null();
        } else {
            return false;
        }
        return true;
    case step_kind::data_point_value:
        if (s.tag() == alt::empty)
            cell = value_cell::null();
        else if (s.tag() == alt::double_point)
            cell = value_cell::of_double(payload<alt::double_point>(s).value);
        else if (s.tag() == alt::int64_point)
            cell = value_cell::of_int64(payload<alt::int64_point>(s).value);
        else if (s.tag() == alt::timestamp_point)
            cell = value_cell::of_timestamp(payload<alt::timestamp_point>(s).value);
        else
            return false;
        return true;
    default: return false;
    }
}

} // namespace zdr::query
