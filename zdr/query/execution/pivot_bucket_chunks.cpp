// PIVOT of a text column followed by a GROUP BY of exact time buckets, over
// one table whose rows are in time order: the rows are cut into runs of
// whole buckets, and each run is grouped by (bucket, pivot value), folded
// and finished on a thread of its own. A bucket lies in one run alone, so a
// group's rows are those the grouping of every row gives it, in the same
// order: its state and its finished value are the same, bit for bit. The
// runs' values and buckets are joined in run order after, which is the
// order of their first rows, and each run's groups are written into the
// spread columns on their own rows of the axis.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/execution/pivot_rows.hpp"
#include "zdr/query/execution/select_stages.hpp"
#include "zdr/query/result_utilities.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::query::pivot_stage_detail {

namespace {

// Fewer rows than this are grouped in one pass: the threads' start-up would
// cost more than they save.
constexpr std::size_t rows_for_chunks = 65536;
constexpr std::size_t most_chunks = 8;

// The exact grid of the GROUP BY: the start of a row's bucket, and the end
// of that bucket found by one addition where the grid allows it.
struct bucket_grid {
    time::duration width;
    std::int64_t origin;
    exact_period period;

    [[nodiscard]] zdr::timespec start(const zdr::timespec& t) const { return bucket_start(t, width, origin); }
    // The end of the bucket that starts at `start` (not null), or `start`
    // itself where the step does not land on the grid: then every later
    // row's bucket is found by its own floor.
    [[nodiscard]] zdr::timespec end(const zdr::timespec& start) const
    {
        const zdr::timespec next = step_from_point(start, period);
        if (!(start < next) || bucket_start(next, width, origin) != next) return start;
        return next;
    }
};

// One run of whole buckets, rows [first, last) of the table, grouped.
// Group 0 takes the rows of a null pivot value (folded, never spread); the
// groups after it are numbered in the order of their first rows; one more,
// never folded, gives the kind's value for no rows.
struct bucket_chunk {
    std::size_t first = 0;
    std::size_t last = 0;
    bool ordered = true;
    std::vector<grouping::group_index> group_of_row;
    // Per group: its bucket (an index into `buckets`) and its value (an
    // index into `value_rows`); group 0's are unused.
    std::vector<std::uint32_t> bucket_of_group;
    std::vector<std::uint32_t> value_of_group;
    // The starts of the buckets with a row of a non-null value, ascending.
    std::vector<zdr::timespec> buckets;
    // The first row of each of the run's values, in the order they were met.
    std::vector<std::size_t> value_rows;
    // Per stored aggregate, the finished value of each group.
    std::vector<std::shared_ptr<timestamped_column>> finished;
};

// The rows from `b` on that lie in the bucket of row b - 1 skipped: the
// first row of a later bucket, or n.
std::size_t after_bucket(std::span<const zdr::timespec> times, std::size_t b, const bucket_grid& grid)
{
    const std::size_t n = times.size();
    if (b == 0 || b >= n) return std::min(b, n);
    const zdr::timespec& t = times[b - 1];
    if (zdr::is_null(t)) {
        while (b < n && zdr::is_null(times[b])) ++b;
        return b;
    }
    const zdr::timespec start = grid.start(t);
    const zdr::timespec end = grid.end(start);
    if (start < end)
        return static_cast<std::size_t>(std::lower_bound(times.begin() + b, times.end(), end) - times.begin());
    while (b < n && grid.start(times[b]) == start) ++b;
    return b;
}

// The number of a run's pivot value: by its bytes the first time its buffer
// is met, by the buffer's address after.
class value_finder {
public:
    // The value of `v`, the text of row `row`; a value met for the first
    // time gets the next number and its row is added to `value_rows`.
    [[nodiscard]] std::uint32_t find(const buffer_handle& v, std::size_t row, std::vector<std::size_t>& value_rows)
    {
        if (const std::optional<std::size_t> known = seen_.find(v.get())) return static_cast<std::uint32_t>(*known);
        const std::string_view bytes{reinterpret_cast<const char*>(v->data()), v->size()};
        const auto [at, fresh] = by_bytes_.try_emplace(bytes, static_cast<std::uint32_t>(value_rows.size()));
        if (fresh) value_rows.push_back(row);
        seen_.note(v.get(), at->second);
        return at->second;
    }

private:
    boost::unordered_flat_map<std::string_view, std::uint32_t> by_bytes_;
    buffer_values_seen seen_;
};

// Groups rows [c.first, c.last) by (bucket, value) into `c`. False, the
// run marked out of order, where a row's time is before the time of the row
// before it (the run's first row compared with the row before the run).
bool group_chunk(std::span<const zdr::timespec> times, std::span<const buffer_handle> values, const bucket_grid& grid,
                 bucket_chunk& c)
{
    c.group_of_row.resize(c.last - c.first);
    c.bucket_of_group.assign(1, 0);
    c.value_of_group.assign(1, 0);
    value_finder finder;
    // Per value, its group in the current bucket: valid where its mark is
    // the bucket's number plus one.
    std::vector<std::uint32_t> group_of_value;
    std::vector<std::uint32_t> mark_of_value;

    bool have_bucket = false;
    bool null_bucket = false;
    zdr::timespec start{};
    zdr::timespec end{};
    // Whether the current bucket has been listed (it has a non-null row).
    bool listed = false;
    network::deadline_check deadline;
    for (std::size_t i = c.first; i < c.last; ++i) {
        deadline.step();
        const zdr::timespec& t = times[i];
        if (i > 0 && t < times[i - 1]) {
            c.ordered = false;
            return false;
        }
        const bool same = have_bucket && (null_bucket ? zdr::is_null(t) : (!zdr::is_null(t) && t < end));
        if (!same) {
            const zdr::timespec next_start = grid.start(t);
            if (!have_bucket || next_start != start) listed = false;
            have_bucket = true;
            null_bucket = zdr::is_null(t);
            start = next_start;
            end = null_bucket ? start : grid.end(start);
        }
        const buffer_handle& v = values[i];
        if (is_null_value(v)) {
            c.group_of_row[i - c.first] = 0;
            continue;
        }
        const std::uint32_t value = finder.find(v, i, c.value_rows);
        if (value == group_of_value.size()) {
            group_of_value.push_back(0);
            mark_of_value.push_back(0);
        }
        if (!listed) {
            c.buckets.push_back(start);
            listed = true;
        }
        const auto bucket = static_cast<std::uint32_t>(c.buckets.size() - 1);
        if (mark_of_value[value] != bucket + 1) {
            mark_of_value[value] = bucket + 1;
            group_of_value[value] = static_cast<std::uint32_t>(c.bucket_of_group.size());
            c.bucket_of_group.push_back(bucket);
            c.value_of_group.push_back(value);
        }
        c.group_of_row[i - c.first] = group_of_value[value];
    }
    return true;
}

// Every stored aggregate of the run folded over its groups and finished,
// one group more (never folded) than the run has.
void fold_chunk(const std::vector<std::pair<aggregation_code, std::string>>& stored,
                const std::vector<std::shared_ptr<timestamped_column>>& sources, bucket_chunk& c)
{
    const std::size_t groups = c.bucket_of_group.size() + 1;
    std::vector<zdr::timespec> times(groups, zdr::null_timespec);
    for (std::size_t k = 1; k + 1 < groups; ++k) times[k] = c.buckets[c.bucket_of_group[k]];
    c.finished.reserve(stored.size());
    for (std::size_t a = 0; a < stored.size(); ++a) {
        grouping::grouped_column store{stored[a].first, sources[a]->type};
        store.states().assume_groups_below(groups);
        store.update(c.group_of_row, *sources[a], c.first);
        c.finished.push_back(grouping::result_column(store, groups, times));
    }
}

// The runs of rows: about equal, each ending where a bucket does, as the
// rows in time order have them (rows out of order make runs of no use,
// which group_chunk finds).
std::vector<bucket_chunk> cut_chunks(std::span<const zdr::timespec> times, const bucket_grid& grid)
{
    const std::size_t n = times.size();
    const std::size_t count = std::min(most_chunks, n / (rows_for_chunks / 2));
    std::vector<bucket_chunk> chunks;
    std::size_t first = 0;
    for (std::size_t j = 1; j <= count && first < n; ++j) {
        const std::size_t last = j == count ? n : after_bucket(times, std::max(first + 1, n * j / count), grid);
        if (last <= first) continue;
        chunks.emplace_back();
        chunks.back().first = first;
        chunks.back().last = last;
        first = last;
    }
    return chunks;
}

// The values of every run joined, each once, in the order of their first
// rows; `global_of[c]` numbers run c's values among them. False where they
// would make more than max_pivot_columns columns of `value_columns` each.
struct joined_values {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> texts;
    std::vector<std::size_t> first_rows;
};

bool join_values(const std::vector<bucket_chunk>& chunks, std::span<const buffer_handle> values,
                 std::size_t value_columns, joined_values& joined, std::vector<std::vector<std::size_t>>& global_of)
{
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        for (const std::size_t row : chunks[c].value_rows) {
            const buffer_handle& v = values[row];
            auto [at, fresh] = joined.index.try_emplace(key_of(v), joined.texts.size());
            if (fresh) {
                if ((joined.texts.size() + 1) * std::max<std::size_t>(value_columns, 1) > max_pivot_columns)
                    return false;
                joined.texts.push_back(text_of(v));
                joined.first_rows.push_back(row);
            }
            global_of[c].push_back(at->second);
        }
    }
    return true;
}

// The axis: the runs' buckets one after the other; `offset[c]` is where
// run c's buckets start on it.
std::vector<zdr::timespec> joined_axis(const std::vector<bucket_chunk>& chunks, std::vector<std::size_t>& offset)
{
    offset.assign(chunks.size(), 0);
    std::vector<zdr::timespec> axis;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        offset[c] = axis.size();
        axis.insert(axis.end(), chunks[c].buckets.begin(), chunks[c].buckets.end());
    }
    return axis;
}

// The joined values in ascending order: byte strings that compare equal are
// one value, so the order has no ties.
std::vector<std::size_t> ascending_values(const joined_values& joined, std::span<const buffer_handle> values)
{
    std::vector<std::size_t> order(joined.texts.size());
    for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return value_less(values[joined.first_rows[a]], values[joined.first_rows[b]]);
    });
    return order;
}

// Stored aggregate `a` spread: one column per joined value over the axis,
// the kind's value for no rows where a (bucket, value) has none, each run
// writing its own rows of the axis on a thread of its own.
std::vector<std::shared_ptr<timestamped_column>>
spread_aggregate(select_run& run, const std::vector<bucket_chunk>& chunks, std::size_t a, const row_times& axis_times,
                 const std::vector<zdr::timespec>& axis, const std::vector<std::size_t>& offset,
                 const std::vector<std::vector<std::size_t>>& global_of, std::size_t value_count)
{
    std::vector<std::shared_ptr<timestamped_column>> spread(value_count);
    const timestamped_column& model = *chunks.front().finished[a];
    const std::size_t empty_row = chunks.front().bucket_of_group.size();
    for (std::size_t v = 0; v < value_count; ++v) {
        spread[v] = std::make_shared<timestamped_column>(model.type, model.aggregation);
        std::visit(
            [&](auto& target) {
                using values_type = std::decay_t<decltype(target)>;
                const auto& from = std::get<values_type>(model.values);
                target.timestamps = axis_times;
                target.values.assign(axis.size(), from.values[empty_row]);
            },
            spread[v]->values);
    }
    run.cluster.run_jobs(chunks.size(), [&](std::size_t c) {
        const bucket_chunk& chunk = chunks[c];
        const std::size_t groups = chunk.bucket_of_group.size();
        std::visit(
            [&](const auto& from) {
                using values_type = std::decay_t<decltype(from)>;
                for (std::size_t k = 1; k < groups; ++k) {
                    auto& target = std::get<values_type>(spread[global_of[c][chunk.value_of_group[k]]]->values);
                    target.values[offset[c] + chunk.bucket_of_group[k]] = from.values[k];
                }
            },
            chunk.finished[a]->values);
    });
    return spread;
}

} // namespace

std::optional<zdr_error_t> spread_bucket_chunks(select_run& run, const table_part& part,
                                                const std::vector<std::pair<aggregation_code, std::string>>& stored,
                                                const std::vector<std::shared_ptr<timestamped_column>>& sources,
                                                std::size_t value_columns, bucket_spread& out)
{
    const auto* pivot = std::get_if<buffer_values>(&part.pivot->values);
    const select_grouping& g = run.plan.grouping;
    const std::optional<exact_period> period = exact_period_of(g.duration);
    // A run numbers its rows' groups in 32 bits: more rows than that take
    // the one-pass road, which refuses them.
    if (pivot == nullptr || !period || pivot->size() < rows_for_chunks || stored.empty() ||
        pivot->size() >= std::numeric_limits<grouping::group_index>::max())
        return std::nullopt;
    for (const auto& source : sources)
        if (!source || source->size() < pivot->size()) return std::nullopt;
    const bucket_grid grid{g.duration, g.origin, *period};
    const std::span<const zdr::timespec> times(pivot->timestamps.begin(), pivot->size());
    const std::span<const buffer_handle> values(pivot->values.data(), pivot->size());

    std::vector<bucket_chunk> chunks = cut_chunks(times, grid);
    run.cluster.run_jobs(chunks.size(), [&](std::size_t c) {
        if (group_chunk(times, values, grid, chunks[c])) fold_chunk(stored, sources, chunks[c]);
    });
    for (const bucket_chunk& c : chunks)
        if (!c.ordered) return std::nullopt;
    // One storage for every run's finished values, as one store gives.
    for (const bucket_chunk& c : chunks)
        for (std::size_t a = 0; a < stored.size(); ++a)
            if (c.finished[a]->values.index() != chunks.front().finished[a]->values.index()) return std::nullopt;

    // The values of every run, each once, in the order of their first rows.
    joined_values joined;
    std::vector<std::vector<std::size_t>> global_of(chunks.size());
    if (!join_values(chunks, values, value_columns, joined, global_of))
        return refuse_too_many_values(run, run.plan.pivot->name);
    std::vector<std::size_t> offset;
    const std::vector<zdr::timespec> axis = joined_axis(chunks, offset);
    const std::vector<std::string>& texts = joined.texts;
    if (axis.size() > max_pivot_cells / (texts.size() * stored.size() + 1))
        return refuse_too_many_cells(run, run.plan.pivot->name, texts.size() * stored.size(), axis.size());
    std::vector<std::size_t> order = ascending_values(joined, values);

    const row_times axis_times(column_vector<zdr::timespec>(axis.begin(), axis.end()));
    add_axis_column(axis_times, axis, out.columns);
    for (std::size_t a = 0; a < stored.size(); ++a) {
        std::vector<std::shared_ptr<timestamped_column>> spread =
            spread_aggregate(run, chunks, a, axis_times, axis, offset, global_of, texts.size());
        for (std::size_t v : order)
            // Texts that print alike keep the first value's columns.
            out.columns.try_emplace(
                aggregated_column_key{
                    stored[a].first,
                    bare_column_key(pivot_table, fmt::format("{}.{}", texts[v], stored[a].second)).column},
                std::move(spread[v]));
    }
    out.texts = std::move(joined.texts);
    out.order = std::move(order);
    return zdr_e_ok;
}

} // namespace zdr::query::pivot_stage_detail
