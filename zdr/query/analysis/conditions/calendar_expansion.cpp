#include "zdr/query/analysis/conditions/calendar_expansion.hpp"

#include <fmt/format.h>

#include "zdr/time/calendar_filter.hpp"

namespace zdr::query {

bool has_calendar_part(const time_ranges_clause& clause) noexcept
{
    return !clause.months.empty() || !clause.weekdays.empty() || !clause.times_of_day.empty() ||
           !clause.datepart.empty();
}

zdr_error_t expand_time_ranges(const time_ranges_clause& clause, std::vector<zdr::time::time_range>& out,
                               std::string& message)
{
    out.clear();
    if (!has_calendar_part(clause)) return zdr_e_ok;
    const zdr::time::datepart_filter& datepart = clause.datepart;
    if (datepart.part == zdr::time::datepart::year &&
        (datepart.value < zdr::time::min_datepart_year || datepart.value > zdr::time::max_datepart_year)) {
        message = fmt::format("DATEPART year {} is outside {} to {}.", datepart.value, zdr::time::min_datepart_year,
                              zdr::time::max_datepart_year);
        return zdr_e_invalid_query;
    }

    const zdr::time::calendar_filter filter(clause.months, clause.weekdays, clause.times_of_day, datepart);
    std::uint64_t bound = 0;
    for (const zdr::time::interval& i : clause.ranges) {
        const std::uint64_t pieces = filter.piece_bound({i.begin, i.end});
        bound = pieces > max_calendar_pieces - bound ? max_calendar_pieces + 1 : bound + pieces;
        if (bound > max_calendar_pieces) {
            message = fmt::format("query too complex: the calendar filters cut the time ranges into more than {} "
                                  "pieces",
                                  max_calendar_pieces);
            return zdr_e_query_too_complex;
        }
    }

    out.reserve(clause.ranges.size());
    for (const zdr::time::interval& i : clause.ranges) {
        std::vector<zdr::time::time_range> pieces = filter.split({i.begin, i.end});
        out.insert(out.end(), pieces.begin(), pieces.end());
    }
    return zdr_e_ok;
}

} // namespace zdr::query
