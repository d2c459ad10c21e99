/*
 * Checks an ASOF JOIN before execution and leaves in the analysis context what execution needs:
 * one table name per side and, for a time-ranges join, the sorted grid of time points. Control
 * enters at prepare_asof_join, which sorts the registered tables into sides, tests how many each
 * side has, and refuses a self-join. Only the time-ranges kind goes on to cut its ranges into
 * steps and drop the points its calendar filters reject. The sides come from context.tables, so
 * the statement's tables must be registered beforehand.
 */
#include "zdr/query/analysis/asof_join_check.hpp"

#include <algorithm>
#include <vector>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/calendar_filter.hpp"

namespace zdr::query {

namespace asof_join_check_detail {

// Lets make_time_points skip the split into pieces when no filter is given; every point of the
// range then stays.
[[nodiscard]] bool has_calendar_filter(const time_ranges_clause& clause) noexcept
{
    return !clause.months.empty() || !clause.weekdays.empty() || !clause.times_of_day.empty() ||
           !clause.datepart.empty();
}

// The begin of every step of [begin, end); false when there would be more
// than the bound (nothing is then kept).
[[nodiscard]] bool cut_into_steps(const zdr::time::interval& range, const zdr::time::duration& step,
                                  std::vector<zdr::timespec>& out, std::uint64_t& total)
{
    // An empty or reversed range adds no points and still counts as success.
    if (!(range.begin < range.end)) return true;
    // A zero step could never advance, so the range yields one point, its begin, which counts
    // towards the bound like any other.
    if (zdr::time::is_zero(step)) {
        if (++total > max_asof_time_points) return false;
        out.push_back(range.begin);
        return true;
    }
    // Count first, without allocating: an exact step by division, a
    // calendar step by walking (it stops at the bound).
    const bool exact = step.years == 0 && step.months == 0 && step.days == 0;
    std::uint64_t count = 0;
    if (exact) {
        // The width is taken in 128 bits because a signed 64-bit count of nanoseconds covers only
        // about 292 years.
        const __int128 width = zdr::wide_nanoseconds(range.end) - zdr::wide_nanoseconds(range.begin);
        const __int128 length = zdr::wide_nanoseconds(step.exact);
        if (length <= 0) return false;
        // Rounds up, since a last partial step still has a begin inside the range. A width of 10
        // and a length of 3 give (10 + 3 - 1) / 3 = 4 points, at offsets 0, 3, 6 and 9.
        const __int128 steps = (width + length - 1) / length;
        // The comparison is made before narrowing to 64 bits, so a huge quotient cannot wrap to a
        // small count.
        if (steps > static_cast<__int128>(max_asof_time_points)) return false;
        count = static_cast<std::uint64_t>(steps);
    } else {
        zdr::time::interval_state state{range.begin, step, zdr::time::day_of_month(range.begin)};
        // Months and days vary in length, so the steps are counted by taking them. The bound
        // limits the number of turns, and the check on the previous point ends the walk when a
        // step stands still or goes backwards.
        while (state.point < range.end) {
            if (++count > max_asof_time_points) return false;
            const zdr::timespec before = state.point;
            zdr::time::apply_interval(state, 1);
            if (!(before < state.point)) return false; // a step that does not advance
        }
    }
    // The total runs over all ranges of the clause and is taken before filtering, so points the
    // calendar filters drop later still use up the bound. Both terms are at most
    // max_asof_time_points here, so the sum cannot overflow.
    total += count;
    if (total > max_asof_time_points) return false;
    out.reserve(out.size() + count);
    if (exact) {
        const __int128 begin = zdr::wide_nanoseconds(range.begin);
        const __int128 length = zdr::wide_nanoseconds(step.exact);
        for (std::uint64_t i = 0; i < count; ++i)
            out.push_back(zdr::from_wide_nanoseconds(begin + static_cast<__int128>(i) * length));
    } else {
        // The second walk starts from the same state as the counting walk, so it meets the same
        // points and needs only the count to know where to stop.
        zdr::time::interval_state state{range.begin, step, zdr::time::day_of_month(range.begin)};
        for (std::uint64_t i = 0; i < count; ++i) {
            out.push_back(state.point);
            zdr::time::apply_interval(state, 1);
        }
    }
    return true;
}

// Keeps the points that lie in a piece the calendar filters select.
void keep_selected_points(const time_ranges_clause& clause, const zdr::time::interval& range,
                          std::vector<zdr::timespec>& points, std::size_t first)
{
    const zdr::time::calendar_filter filter(clause.months, clause.weekdays, clause.times_of_day, clause.datepart);
    const std::vector<zdr::time::time_range> pieces = filter.split({range.begin, range.end});
    std::size_t piece = 0;
    // One cursor moves through the pieces while the points are visited, which works because both
    // ascend. Pieces are half-open: with pieces [0, 5) and [8, 10), point 5 moves the cursor to
    // the second piece and is dropped, while 8 is kept. Points past the last piece are dropped
    // too. The cursor is captured by reference, so copies of the predicate share it.
    const auto kept =
        std::remove_if(points.begin() + static_cast<std::ptrdiff_t>(first), points.end(), [&](const zdr::timespec& t) {
            while (piece < pieces.size() && !(t < pieces[piece].second)) ++piece;
            return piece == pieces.size() || t < pieces[piece].first;
        });
    points.erase(kept, points.end());
}

// Fills context.asof_grid, starting from an empty grid. On failure the grid is emptied again, so
// no partial set of points from earlier ranges remains.
zdr_error_t make_time_points(select_step_context& step)
{
    const joined_keys& from = step.statement.from;
    std::vector<zdr::timespec>& points = step.context.asof_grid;
    points.clear();
    std::uint64_t total = 0;
    for (const zdr::time::interval& range : from.time_ranges.ranges) {
        // Marks where this range's points start, so that its filter pieces are not applied to
        // points of earlier ranges.
        const std::size_t first = points.size();
        if (!cut_into_steps(range, from.step, points, total)) {
            points.clear();
            return report_rule(step.context.messages, zdr_e_invalid_argument,
                               "A time-ranges ASOF JOIN generates at most {} time points; use a longer step or a "
                               "shorter range.",
                               max_asof_time_points);
        }
        if (has_calendar_filter(from.time_ranges)) keep_selected_points(from.time_ranges, range, points, first);
    }
    // Ranges may be written in any order or overlap, so the joined list needs sorting. Equal
    // points from overlapping ranges are all kept.
    std::stable_sort(points.begin(), points.end());
    return zdr_e_ok;
}

} // namespace asof_join_check_detail

namespace {

bool is_asof_join(join_type kind)
{
    return kind == join_type::asof_left || kind == join_type::asof_right || kind == join_type::asof_full ||
           kind == join_type::asof_time_ranges;
}

// The tables read on each side: the FROM tables on the left, the joined
// ones on the right.
struct join_sides {
    std::vector<std::string> left, right;
};

// Both lists are filled in one pass over context.tables, so they share its order; the self-join
// test compares them directly and relies on this. A table with both part bits set goes into both
// lists.
join_sides sides_of(const analysis_context& context)
{
    join_sides sides;
    for (const auto& [name, table] : context.tables) {
        if ((table.parts & table_part_from) != 0) sides.left.push_back(table.table.name);
        if ((table.parts & table_part_join) != 0) sides.right.push_back(table.table.name);
    }
    return sides;
}

// The single-table side is tested first, so a LEFT join with neither side filled reports the left
// count of 0.
zdr_error_t check_side_counts(std::vector<std::string>& messages, join_type kind, std::size_t l, std::size_t r)
{
    switch (kind) {
    case join_type::asof_left:
        if (l != 1)
            return report_rule(messages, zdr_e_invalid_query,
                               "A left asof join requires exactly one timeseries to join against on the left. {} were "
                               "specified.",
                               l);
        if (r == 0) return report_rule(messages, zdr_e_invalid_query, "Could not find any table to join against.");
        break;
    case join_type::asof_right:
        if (r != 1)
            return report_rule(messages, zdr_e_invalid_query,
                               "A right asof join requires exactly one timeseries to join against on the right. {} "
                               "were specified.",
                               r);
        if (l == 0) return report_rule(messages, zdr_e_invalid_query, "Could not find any table to join against.");
        break;
    case join_type::asof_full:
        if (l != 1)
            return report_rule(messages, zdr_e_invalid_query,
                               "A full asof join requires exactly one timeseries to join against on each side. {} "
                               "were specified on the left.",
                               l);
        if (r != 1)
            return report_rule(messages, zdr_e_invalid_query,
                               "A full asof join requires exactly one timeseries to join against on each side. {} "
                               "were specified on the right.",
                               r);
        break;
    // The caller lets only ASOF kinds through, so this case is the time-ranges join, where the
    // right side is not tested.
    default:
        if (l == 0)
            return report_rule(messages, zdr_e_invalid_query,
                               "Could not find any table to join against the specified time range.");
        break;
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t prepare_asof_join(select_step_context& step)
{
    using namespace asof_join_check_detail;
    analysis_context& context = step.context;
    const joined_keys& from = step.statement.from;
    const join_type kind = from.type;
    if (!is_asof_join(kind)) return zdr_e_ok;
    if (kind != join_type::asof_time_ranges && from.joined_tables.empty())
        return report_rule(context.messages, zdr_e_invalid_argument, "Need a right table for the asof join");
    if (kind == join_type::asof_time_ranges && from.time_ranges.ranges.empty())
        return report_rule(context.messages, zdr_e_invalid_argument, "Need a range interval for time asof join");

    const join_sides sides = sides_of(context);
    const std::vector<std::string>& left = sides.left;
    const std::vector<std::string>& right = sides.right;
    auto& messages = context.messages;
    if (const zdr_error_t code = check_side_counts(messages, kind, left.size(), right.size()); code != zdr_e_ok)
        return code;
    // A table joined with itself: each row would only meet itself, so the
    // join would be the table read twice. Refused rather than answered.
    if (kind != join_type::asof_time_ranges && left == right)
        return report_rule(messages, zdr_e_invalid_query,
                           "Cannot ASOF JOIN table '{}' with itself; join two different tables.", left.front());

    // Only a time-ranges join can get here with no right table, and its name is then left empty.
    // Where a side has several tables, the first in the order of context.tables is recorded.
    context.asof_left_table = left.empty() ? std::string{} : left.front();
    context.asof_right_table = right.empty() ? std::string{} : right.front();
    if (kind == join_type::asof_time_ranges) return make_time_points(step);
    return zdr_e_ok;
}

} // namespace zdr::query
