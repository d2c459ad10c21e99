/*
 * Turns the select list of a pivoting query into the list that remains after the pivot.
 * reshape_outputs resets run.reshape and fills it in a fixed order: kept outputs take the first
 * positions, pivoted outputs follow, and the sort keys come last because they refer to positions
 * handed out by the first two steps. The size of reshape.names serves as the next free position
 * throughout, so each name appended claims one. The remaining functions walk expressions for
 * aggregations over single columns and assemble the table read that a grouping of the pivoted rows
 * needs.
 */
#include "zdr/query/execution/pivot_outputs.hpp"

#include <algorithm>
#include <list>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/execution/pivot_rows.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

namespace pivot_stage_detail {

// The output record of one pivot value for one spread entry; none when the
// entry reads no column of that value.
std::optional<client_function> pivoted_output(const std::pair<std::string, expression>& value, const std::string& text,
                                              const std::vector<std::string>& names)
{
    client_function out;
    // The rewrite below changes column names in place, so it works on a clone: the same spread
    // entry is needed again, unchanged, for the next pivot value.
    out.expression = clone_expression(value.second);
    bool reads = false;
    auto rewrite = [&](identifier& column) {
        // A name starting with '$' keeps its spelling but still counts as read, so an entry that
        // uses nothing else gets an output for each pivot value.
        if (!column.column_name.empty() && column.column_name.front() == '$') {
            reads = true;
            return;
        }
        // A column this pivot value lacks keeps its old name and does not count as read. The
        // output is still made if another reference in the entry matches.
        if (std::find(names.begin(), names.end(), column.column_name) == names.end()) return;
        // The reference now means a pivoted column, so its source table is dropped. For text "Q",
        // column lk becomes "Q.lk".
        column.table_id = {};
        column.table_name.clear();
        column.column_name = fmt::format("{}.{}", text, column.column_name);
        reads = true;
    };
    detail::walk_references(out.expression, rewrite);
    // An entry of constants alone never sets reads, so it ends here too.
    if (!reads) return std::nullopt;
    // An entry with the alias x is named "Q.x". Without an alias the rewritten expression is
    // printed, whose column names already carry the prefix.
    out.text = value.first.empty() ? expression_to_string(out.expression) : fmt::format("{}.{}", text, value.first);
    return out;
}

namespace {

// The outputs that stay, the pivot's consumed ones dropped: their new
// places by old output position, none for an output that left.
std::vector<std::optional<std::uint64_t>>
keep_outputs(const pivot_request& request, const std::list<client_function>& outputs, select_reshape& reshape)
{
    // Flags are indexed by old output position; consumed positions past the end of output_names
    // are ignored.
    std::vector<bool> consumed(request.output_names.size(), false);
    for (std::uint64_t p : request.consumed)
        if (p < consumed.size()) consumed[p] = true;
    std::vector<std::optional<std::uint64_t>> moved(request.output_names.size());
    for (const client_function& entry : outputs) {
        // An entry without a position passes through unchanged and takes no name, so it does not
        // shift the numbering of the others.
        if (!entry.output_position) {
            reshape.outputs.push_back(entry);
            continue;
        }
        const std::uint64_t p = *entry.output_position;
        if (p < consumed.size() && consumed[p]) continue;
        client_function kept = entry;
        // Closes the gaps left by consumed outputs. With entries at 0, 1 and 2 and 1 consumed, 0
        // stays 0, 2 becomes 1, and moved ends as {0, none, 1}.
        kept.output_position = reshape.names.size();
        if (p < moved.size()) moved[p] = reshape.names.size();
        reshape.names.push_back(p < request.output_names.size() ? request.output_names[p] : entry.text);
        reshape.outputs.push_back(std::move(kept));
    }
    return moved;
}

// One output per pivot value and spread entry that reads it, in pivot value
// order: ORDER BY place -> the pivoted outputs that take it.
std::map<std::uint64_t, std::vector<order_key>>
add_pivoted_outputs(const pivot_request& request, const std::vector<std::string>& texts,
                    const std::vector<std::size_t>& order, const std::vector<std::vector<std::string>>& names_of,
                    select_reshape& reshape)
{
    // The map's key is an index into request.order_keys, not an output position; place_order_keys
    // looks it up that way.
    std::map<std::uint64_t, std::vector<order_key>> inserts;
    // The pivot value is the outer loop, so the outputs of one value stay together: values Q, R
    // with entries a, b give Q.a, Q.b, R.a, R.b.
    for (std::size_t g : order) {
        const std::vector<std::string>& value_names = names_of[g];
        for (std::size_t v = 0; v < request.values.size(); ++v) {
            const auto& value = request.values[v];
            std::optional<client_function> made = pivoted_output(value, texts[g], value_names);
            if (!made) continue;
            // Read before the name is appended, so it is the index this output is about to take.
            // The sort keys and output_position below must use the same number.
            const std::uint64_t position = reshape.names.size();
            // ORDER BY a spread entry, by its output name, orders by each of
            // its pivoted outputs.
            if (v < request.value_names.size()) {
                const std::string& name = request.value_names[v];
                // The entry found holds the ORDER BY place first and the direction second.
                // Appending in loop order is what puts the keys of one place in pivot value order.
                if (const auto found = request.order_by.find(name); found != request.order_by.end())
                    inserts[found->second.first].push_back({position, found->second.second == ast::sort_order::desc});
                // ORDER BY one value's output (`Q.lk`) orders by it alone.
                for (const pivot_request::value_key& key : request.value_order_by)
                    if (key.name == name && key.value == texts[g])
                        inserts[key.place].push_back({position, key.direction == ast::sort_order::desc});
            }
            made->output_position = position;
            reshape.names.push_back(made->text);
            reshape.outputs.push_back(std::move(*made));
        }
    }
    return inserts;
}

// Each ORDER BY entry in its place: on a kept output as it was, on a
// pivoted column as one key per pivoted output, with its direction, in
// pivot value order (the first value's column decides first, the next
// one's breaks its ties), else gone.
void place_order_keys(const pivot_request& request, const std::vector<std::optional<std::uint64_t>>& moved,
                      const std::map<std::uint64_t, std::vector<order_key>>& inserts, select_reshape& reshape)
{
    for (std::size_t i = 0; i < request.order_keys.size(); ++i) {
        const auto [position, direction] = request.order_keys[i];
        // A negative position yields no key, even where inserts has some for this place.
        if (position < 0) continue;
        const auto p = static_cast<std::uint64_t>(position);
        if (p < moved.size() && moved[p]) {
            reshape.order_keys.push_back({*moved[p], direction == ast::sort_order::desc});
        } else if (const auto found = inserts.find(i); found != inserts.end()) {
            // One key may expand to several. If place 0 has pivoted outputs at 2 and 4 and place 1
            // is a kept output now at 0, the final keys are 2, 4, 0.
            reshape.order_keys.insert(reshape.order_keys.end(), found->second.begin(), found->second.end());
        }
    }
}

} // namespace

void reshape_outputs(select_run& run, const std::vector<std::string>& texts, const std::vector<std::size_t>& order,
                     const std::vector<std::vector<std::string>>& names_of)
{
    // Both run.plan.pivot and run.plan.outputs must be set before the call, as they are
    // dereferenced without a test.
    const pivot_request& request = *run.plan.pivot;
    select_reshape& reshape = run.reshape;
    // Start from an empty record, since the helpers only append and would otherwise add to the
    // result of an earlier call.
    reshape = select_reshape{};
    reshape.pivoted = true;
    const std::vector<std::optional<std::uint64_t>> moved = keep_outputs(request, *run.plan.outputs, reshape);
    const std::map<std::uint64_t, std::vector<order_key>> inserts =
        add_pivoted_outputs(request, texts, order, names_of, reshape);
    place_order_keys(request, moved, inserts, reshape);
}

// Recurses until it meets an aggregated column or a tag that decides the answer. sum(price) /
// last(price) gives two pairs, while sum(price) + price fails on the second operand. On false, out
// may still hold pairs found earlier, so its content counts only when the result is true.
bool only_aggregated_columns(const expression& e, std::vector<std::pair<aggregation_code, std::string>>& out)
{
    if (const std::optional<aggregated_column_key> key = as_aggregated_column(e)) {
        const identifier& column = key->column;
        if (key->aggregation == aggregation_none || column.column_name.empty() || column.column_name.front() == '$' ||
            !column.path.empty())
            return false;
        const std::pair<aggregation_code, std::string> entry{key->aggregation, column.column_name};
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
        return true;
    }
    // These tags get here only when as_aggregated_column gave no key. They must fail at this
    // point, because descending into their operands could accept an aggregation nested inside
    // them.
    switch (e.tag()) {
    case value_tag::column:
    case value_tag::aggregation:
    case value_tag::agg_timestamp:
    case value_tag::window:
    case value_tag::covariance:
    case value_tag::correlation:
    case value_tag::slope:
    case value_tag::time_weighted_avg: return false;
    // Columns inside a sub-select are not examined and do not affect the answer.
    case value_tag::sub_select: return true;
    default: break;
    }
    bool ok = true;
    // Once ok is false the short circuit stops further recursion, though the remaining operands
    // are still visited.
    for_each_operand(e, [&](const expression& operand) { ok = ok && only_aggregated_columns(operand, out); });
    return ok;
}

void collect_pivoted_aggregates(const expression& e, std::vector<aggregated_column_key>& out)
{
    if (const std::optional<aggregated_column_key> key = as_aggregated_column(e)) {
        if (key->aggregation == aggregation_none) return;
        // Only the column name survives the re-keying, so sum over price of two different tables
        // becomes one key on pivot_table and is listed once.
        aggregated_column_key spread{key->aggregation, bare_column_key(pivot_table, key->column.column_name).column};
        if (std::find(out.begin(), out.end(), spread) == out.end()) out.push_back(std::move(spread));
        return;
    }
    // A sub-select's own aggregates are left out of the list.
    if (e.tag() == value_tag::sub_select) return;
    for_each_operand(e, [&out](const expression& operand) { collect_pivoted_aggregates(operand, out); });
}

} // namespace pivot_stage_detail

select_table_read pivoted_grouping(const select_run& run)
{
    select_table_read out;
    out.table = pivot_stage_detail::pivot_table;
    for (const client_function& item : run.outputs())
        pivot_stage_detail::collect_pivoted_aggregates(item.expression, out.aggregates);
    // The pivoted table takes the fill ranges of all source tables. They are appended table by
    // table, so they are normalized only after the last one is in.
    for (const select_table_read& read : run.plan.tables)
        out.fill_ranges.insert(out.fill_ranges.end(), read.fill_ranges.begin(), read.fill_ranges.end());
    time::normalize_ranges(out.fill_ranges);
    return out;
}

} // namespace zdr::query
