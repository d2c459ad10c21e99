/*
 * Turns the IN RANGE clause into sorted intervals, then passes one working list of ranges through
 * the condition slots in turn, so each slot narrows what the earlier ones left. The narrowed list
 * ends up in the context, next to slots that have lost the time comparisons used. List and slots
 * therefore belong together: a reader that ignores the list would read too many rows.
 */
#include "zdr/query/analysis/conditions/statement_time_ranges.hpp"

#include <string>
#include <vector>

#include "zdr/query/analysis/conditions/calendar_expansion.hpp"
#include "zdr/query/analysis/conditions/condition_folding.hpp"
#include "zdr/query/common/time_range_pushdown.hpp"
#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

namespace statement_time_ranges_detail {

std::vector<zdr::time::time_range> as_ranges(const zdr::time::interval_list& intervals)
{
    std::vector<zdr::time::time_range> out;
    out.reserve(intervals.size());
    for (const auto& i : intervals) out.emplace_back(i.begin, i.end);
    return out;
}

zdr::time::interval_list as_intervals(const std::vector<zdr::time::time_range>& ranges)
{
    zdr::time::interval_list out;
    out.reserve(ranges.size());
    // Drops empty and reversed ranges: [10, 10) and [20, 10) both disappear, while [10, 11) stays.
    for (const auto& r : ranges)
        if (r.first < r.second) out.push_back(zdr::time::interval{r.first, r.second});
    return out;
}

// Narrows `ranges` by one slot; the slot gets the comparisons used as TRUE.
void narrow_by(std::vector<zdr::time::time_range>& ranges, conditional_expression& slot, condition_truth& truth)
{
    // A slot already classified as constant is left alone and narrows nothing.
    if (truth != condition_truth::evaluate) return;
    // The call shrinks the ranges and returns the condition without the comparisons it used.
    // Folding must come before classifying: a slot that held only a time comparison is then a
    // plain TRUE and is classed as such.
    conditional_expression narrowed = push_down_time_ranges(ranges, slot);
    fold_constants_in_place(narrowed);
    slot = std::move(narrowed);
    truth = classify_condition(slot);
}

} // namespace statement_time_ranges_detail

bool is_calendar_restricted(const time_ranges_clause& clause) noexcept { return has_calendar_part(clause); }

zdr_error_t compute_time_ranges(const time_ranges_clause& clause, zdr::time::interval_list& out, std::string& message)
{
    using namespace statement_time_ranges_detail;
    std::vector<zdr::time::time_range> ranges;
    if (is_calendar_restricted(clause)) {
        if (const zdr_error_t code = expand_time_ranges(clause, ranges, message); zdr::is_failure(code)) return code;
    } else {
        ranges = as_ranges(clause.ranges);
    }
    // Both branches need this step, since neither explicit ranges nor calendar pieces are assumed
    // to be sorted or disjoint.
    zdr::time::normalize_ranges(ranges);
    out = as_intervals(ranges);
    return zdr_e_ok;
}

zdr_error_t resolve_time_ranges(const time_ranges_clause& clause, analysis_context& context, having_tests having)
{
    using namespace statement_time_ranges_detail;
    zdr::time::interval_list computed;
    std::string message;
    if (const zdr_error_t code = compute_time_ranges(clause, computed, message); zdr::is_failure(code)) {
        context.messages.push_back(std::move(message));
        return code;
    }
    std::vector<zdr::time::time_range> ranges = as_ranges(computed);
    // With IN giving [0, 100), a PREWHERE of $timestamp >= 50 leaves [50, 100), and a WHERE of
    // $timestamp < 70 then leaves [50, 70).
    narrow_by(ranges, context.prewhere, context.prewhere_truth);
    narrow_by(ranges, context.where, context.where_truth);
    narrow_by(ranges, context.client_where, context.client_where_truth);
    if (having == having_tests::rows_read) narrow_by(ranges, context.having, context.having_truth);
    context.time_ranges = as_intervals(ranges);
    // This test must come before the one that clears the default range, because afterwards both
    // cases have an empty list and only the FALSE in WHERE tells them apart. WHERE takes the FALSE
    // whichever slot emptied the list, and its class is set by hand because narrow_by has already
    // run.
    if (context.time_ranges.empty()) {
        context.where = conditional_expression(std::in_place_type<bool>, false);
        context.where_truth = condition_truth::always_false;
    } else if (context.time_ranges.size() == 1 && context.time_ranges.front() == default_time_range) {
        context.time_ranges.clear(); // every time a table can hold: no restriction
    }
    return zdr_e_ok;
}

} // namespace zdr::query
