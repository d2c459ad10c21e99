#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/execution/group_by_paths.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/expression/column_walkers.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/calendar.hpp"

namespace zdr::query {

namespace time_buckets_stage_detail {

using int128 = __int128;

int128 nanoseconds_of(const zdr::timespec& t) noexcept
{
    return static_cast<int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t month_of(const zdr::timespec& t) noexcept
{
    const auto date = time::civil_from_days(time::floor_div(t.tv_sec, time::seconds_per_day));
    return date.year * 12 + static_cast<std::int64_t>(date.month) - 1;
}

// An upper bound of the bucket starts in [begin, end), from the floored
// begin; computed without stepping through them.
int128 buckets_in(const zdr::timespec& begin, const zdr::timespec& end, const time::duration& d, std::int64_t origin)
{
    if (!(begin < end)) return 0;
    const zdr::timespec first = bucket_start(begin, d, origin);
    if (d.exact.tv_sec != 0 || d.exact.tv_nsec != 0)
        return (nanoseconds_of(end) - nanoseconds_of(first)) / nanoseconds_of(d.exact) + 1;
    if (d.days != 0) {
        const int128 days = (nanoseconds_of(end) - nanoseconds_of(first)) / (int128{86'400} * 1'000'000'000);
        return days / d.days + 1;
    }
    const std::int64_t months = std::int64_t{12} * d.years + d.months;
    return (month_of(end) - month_of(first)) / months + 1;
}

// The bucket length as it is written: 15min, 1h, 1month, 1y ...
std::string duration_text(const time::duration& d)
{
    if (d.years != 0) return fmt::format("{}y", d.years);
    if (d.months != 0) return fmt::format("{}month", d.months);
    if (d.days != 0) return fmt::format("{}d", d.days);
    if (d.exact.tv_nsec != 0) return fmt::format("{}ns", nanoseconds_of(d.exact));
    const std::int64_t s = d.exact.tv_sec;
    if (s % 3600 == 0) return fmt::format("{}h", s / 3600);
    if (s % 60 == 0) return fmt::format("{}min", s / 60);
    return fmt::format("{}s", s);
}

// Whether HAVING reads the time or the table of a group: then each empty
// bucket is tested at its own start, as a bucket with rows is; else one
// empty group stands for every empty bucket.
bool having_reads_bucket(const conditional_expression& having)
{
    bool reads = false;
    for_each_column_reference(having, [&reads](const identifier& column) {
        reads = reads || column.column_name == "$timestamp" || column.column_name == "$table";
    });
    return reads;
}

// "$timestamp" of buckets that start at `starts`, and "$table" of `table`
// beside them.
std::shared_ptr<timestamped_column> bucket_times(std::span<const zdr::timespec> starts)
{
    auto out = std::make_shared<timestamped_column>(result_type::timestamp);
    out->reserve(starts.size());
    for (const zdr::timespec& t : starts) out->append_value_at_end(t, value_cell::of_timestamp(t));
    return out;
}

std::shared_ptr<timestamped_column> bucket_tables(std::span<const zdr::timespec> starts, const std::string& table)
{
    auto out = std::make_shared<timestamped_column>(result_type::string);
    out->reserve(starts.size());
    for (const zdr::timespec& t : starts) out->append_value_at_end(t, value_cell::of_bytes(table.data(), table.size()));
    return out;
}

// The empty groups HAVING tests, one per start of `starts` (or one at the
// null time for all of them): every column the filtered groups read, with
// what filling would put in each row, "$timestamp" the bucket's start and
// "$table" its table.
aggregated_column_map empty_groups(const select_run& run, const std::string& table,
                                   std::span<const zdr::timespec> starts, bool joined)
{
    aggregated_column_map probe;
    for (const auto& [key, column] : run.columns) {
        if (!column || (!joined && key.column.table_name != table)) continue;
        const bool bare = key.aggregation == aggregation_none && key.column.path.empty();
        std::shared_ptr<timestamped_column> empty;
        if (bare && key.column.column_name == "$timestamp") {
            empty = bucket_times(starts);
        } else if (bare && key.column.column_name == "$table") {
            empty = bucket_tables(starts, key.column.table_name);
        } else {
            empty = std::make_shared<timestamped_column>(column->type, column->aggregation);
            empty->fill_timestamps(starts);
        }
        probe.insert_or_assign(key, std::move(empty));
    }
    return probe;
}

// The starts of `starts` whose empty bucket passes HAVING: those filling
// makes.
std::expected<std::vector<zdr::timespec>, zdr_error_t>
empty_buckets_passing_having(select_run& run, const std::string& table, std::vector<zdr::timespec> starts)
{
    // After an ASOF JOIN a bucket is one group of every table's columns:
    // tested as one, so that every table keeps the same buckets.
    const bool joined = run.plan.clauses.join != join_type::inner;
    const bool each = having_reads_bucket(run.plan.having);
    const zdr::timespec null_time[] = {zdr::null_timespec};
    const aggregated_column_map probe =
        empty_groups(run, table, each ? std::span<const zdr::timespec>(starts) : null_time, joined);
    auto bitmap = joined ? evaluate_joined_having(run.plan.having, probe, run.tables, &run.message_sink())
                         : evaluate_having(run.plan.having, probe, table, &run.message_sink());
    if (!bitmap) return std::unexpected(bitmap.error());
    if (!each) {
        if (bitmap->count() == 0) starts.clear();
        return starts;
    }
    std::vector<zdr::timespec> kept;
    for (std::size_t i = 0; i < starts.size() && i < bitmap->row_count; ++i)
        if (bitmap->test(i)) kept.push_back(starts[i]);
    return kept;
}

zdr_error_t fill_table(select_run& run, const select_table_read& read)
{
    const select_grouping& g = run.plan.grouping;
    if (const zdr_error_t code = check_filled_buckets(run.plan, read, run.message_sink()); is_failure(code))
        return code;
    std::vector<zdr::timespec> starts = bucket_starts_in(read.fill_ranges, g.duration, g.origin);
    if (run.plan.clauses.having) {
        auto passing = empty_buckets_passing_having(run, read.table, std::move(starts));
        if (!passing) return passing.error();
        if (passing->empty()) return zdr_e_ok;
        starts = std::move(*passing);
    }

    const aggregated_column_key timestamp_key = bare_column_key(read.table, "$timestamp");
    const aggregated_column_key table_key = bare_column_key(read.table, "$table");
    std::shared_ptr<timestamped_column> model;
    for (auto& [key, column] : run.columns) {
        if (!column || key.column.table_name != read.table || key == timestamp_key || key == table_key) continue;
        // Filled in place: a column shared with another holder is copied first.
        if (column.use_count() > 1) column = std::make_shared<timestamped_column>(*column);
        column->fill_bucket_starts(starts);
        if (!model) model = column;
    }
    // The bucket starts as values: those of the filled columns, else the
    // buckets' own.
    std::span<const zdr::timespec> rows = starts;
    if (model) {
        const row_times& filled =
            std::visit([](const auto& s) -> const row_times& { return s.timestamps; }, std::as_const(*model).values);
        rows = std::span<const zdr::timespec>(filled.data(), filled.size());
    }
    if (run.columns.contains(table_key)) run.columns.insert_or_assign(table_key, bucket_tables(rows, read.table));
    run.columns.insert_or_assign(timestamp_key, bucket_times(rows));
    return zdr_e_ok;
}

} // namespace time_buckets_stage_detail

zdr_error_t check_filled_buckets(const select_plan& plan, const select_table_read& read,
                                 std::vector<std::string>& messages)
{
    namespace detail = time_buckets_stage_detail;
    const select_grouping& g = plan.grouping;
    detail::int128 buckets = 0;
    for (const auto& [b, e] : read.fill_ranges) buckets += detail::buckets_in(b, e, g.duration, g.origin);
    if (buckets <= static_cast<detail::int128>(max_filled_buckets)) return zdr_e_ok;
    messages.push_back(fmt::format("GROUP BY {} over the statement's range of table '{}' makes more than {} buckets: "
                                   "narrow the range or widen the buckets.",
                                   detail::duration_text(g.duration), read.table, max_filled_buckets));
    return zdr_e_invalid_argument;
}

zdr_error_t fill_time_buckets(select_run& run)
{
    // One set of groups of all the tables: its buckets span what any of
    // them spans.
    if (merges_table_groups(run.plan) || run.reshape.pivoted) {
        select_table_read merged;
        merged.table = std::string{multitables_name};
        for (const select_table_read& read : run.plan.tables)
            merged.fill_ranges.insert(merged.fill_ranges.end(), read.fill_ranges.begin(), read.fill_ranges.end());
        time::normalize_ranges(merged.fill_ranges);
        return time_buckets_stage_detail::fill_table(run, merged);
    }
    // After an ASOF JOIN of two tables every table's columns lie on the
    // joined rows: each gets the buckets those rows span (the kept side's,
    // both sides' for FULL), not those of what it holds itself, so that no
    // table has a bucket the others lack.
    const asof_join_plan& join = run.plan.asof;
    if (join.kind == join_type::asof_left || join.kind == join_type::asof_right || join.kind == join_type::asof_full) {
        std::vector<time::time_range> joined;
        for (const select_table_read& read : run.plan.tables) {
            const bool kept = (read.table == join.left && join.kind != join_type::asof_right) ||
                              (read.table == join.right && join.kind != join_type::asof_left);
            if (kept) joined.insert(joined.end(), read.fill_ranges.begin(), read.fill_ranges.end());
        }
        time::normalize_ranges(joined);
        // The joined rows were grouped as one table's: its columns, and the
        // tables' own columns filed beside them, get the same buckets.
        for (const std::string& table : tables_in_map(run)) {
            select_table_read on_joined_rows;
            on_joined_rows.table = table;
            on_joined_rows.fill_ranges = joined;
            const zdr_error_t code = time_buckets_stage_detail::fill_table(run, on_joined_rows);
            if (is_failure(code)) return code;
        }
        return zdr_e_ok;
    }
    // Several tables joined on a time range's points: their joined rows were
    // grouped as one table's, over the buckets any of the tables spans.
    if (join.kind == join_type::asof_time_ranges && run.plan.tables.size() > 1) {
        std::vector<time::time_range> spanned;
        for (const select_table_read& read : run.plan.tables)
            spanned.insert(spanned.end(), read.fill_ranges.begin(), read.fill_ranges.end());
        time::normalize_ranges(spanned);
        for (const std::string& table : tables_in_map(run)) {
            select_table_read on_joined_rows;
            on_joined_rows.table = table;
            on_joined_rows.fill_ranges = spanned;
            const zdr_error_t code = time_buckets_stage_detail::fill_table(run, on_joined_rows);
            if (is_failure(code)) return code;
        }
        return zdr_e_ok;
    }
    for (const select_table_read& read : run.plan.tables) {
        const zdr_error_t code = time_buckets_stage_detail::fill_table(run, read);
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
