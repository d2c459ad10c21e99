/*
 * Folds timestamped value columns into one aggregation state per group and turns those states into
 * the output columns of a grouped query. A grouped_column picks its store of states when it is
 * built; rows then reach that store through its own update or through a pass shared with other
 * columns. update_jobs splits the columns into independent units of work, and update_in_jobs hands
 * these to a runner. The output builders work per group and need one timestamp for each.
 * result_column takes the states out of the store, so it comes after the last update.
 */
#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "zdr/aggregation/grouped/fused_fold.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/column/result_rules.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::grouping {

namespace {

namespace agg = aggregation;

// The value kind of a column type's storage (int64 for the arrays, which
// no kernel folds: their rows reach no store).
agg::value_kind value_kind_of(std::int32_t type) noexcept
{
    switch (storage_index_of(type)) {
    case double_storage: return agg::value_kind::double_value;
    case handle_storage: return agg::value_kind::bytes;
    case timestamp_storage: return agg::value_kind::timestamp;
    default: return agg::value_kind::int64;
    }
}

void check_times(std::size_t groups, std::size_t times)
{
    if (times != groups) throw_api_exception(zdr_e_invalid_argument, "one output timestamp per group is needed");
}

} // namespace

grouped_column::grouped_column(zdr::aggregation_type kind, std::int32_t column_type)
    : kind_{kind}, column_type_{column_type}
{
    // An empty code is not an error here: building the column succeeds, and the kind is refused
    // only when rows are folded.
    const auto code = kernel_code_of(kind);
    // A kind without a kernel code folds like the two-column statistics:
    // invalid once a row arrives.
    std::size_t kernel = code ? *code : agg::code_of(agg::aggregation_kernel::two_columns);
    // Relies on the order of the storage indices: every storage from double_array_storage on gets
    // the two-column kernel, even where the kind has a valid code of its own. A new storage type
    // placed after it would be treated as an array too.
    if (storage_index_of(column_type) >= double_array_storage)
        kernel = agg::code_of(agg::aggregation_kernel::two_columns);
    // A GROUP BY list holds every row of its group, a null one too.
    states_ = agg::make_grouped_states(kernel, value_kind_of(column_type), column_type == code_of(result_type::blob),
                                       kind == zdr::aggregation_type::array_accum);
}

std::int32_t grouped_column::result_type() const noexcept
{
    return aggregation_result_column_type(static_cast<std::uint8_t>(kind_), column_type_);
}

void grouped_column::update(std::span<const group_index> groups, const timestamped_column& column)
{
    update(groups, column, 0);
}

// Entry i of groups belongs to row first_row + i of the column. With first_row 4096 and 100
// groups, rows 4096 to 4195 are read and end is 4196.
void grouped_column::update(std::span<const group_index> groups, const timestamped_column& column,
                            std::size_t first_row)
{
    std::visit(
        [&](const auto& s) {
            using Store = std::decay_t<decltype(s)>;
            using V = typename Store::value_type;
            const std::size_t end = first_row + groups.size();
            // The sum is unsigned, so an end below first_row means it wrapped around. Both sizes
            // are tested because the spans below are built from raw pointers and check nothing
            // themselves.
            if (end < first_row || s.size() < end || s.values.size() < end)
                throw_api_exception(zdr_e_invalid_argument, "a grouped column has fewer rows than the grouping");
            const std::span<const zdr::timespec> times{s.timestamps.data() + first_row, groups.size()};
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                          std::is_same_v<V, zdr::timespec> || std::is_same_v<V, buffer_handle>) {
                states_->update(groups, times, std::span<const V>{s.values.data() + first_row, groups.size()});
            } else {
                // Arrays fold into no kernel: the store made for them is the
                // invalid marker, which every row reaches, an empty array
                // too (the bare column and array_accum as well).
                const std::vector<std::int64_t> marks(groups.size(), 0);
                states_->update(groups, times, std::span<const std::int64_t>{marks});
            }
        },
        column.values);
}

// Entry c of values feeds entry c of columns. Columns that the shared pass does not fold keep a 0
// in folded and go through the block loop, so no column is folded twice. With no rows the block
// loop does not run.
void update_together(std::span<grouped_column* const> columns, std::span<const timestamped_column* const> values,
                     std::span<const group_index> groups)
{
    if (columns.size() != values.size())
        throw_api_exception(zdr_e_invalid_argument, "grouped update: one value column per store is needed");
    // The stores that can share one pass over the rows (counts, sums, min
    // and max of int64 and double values) fold in it first.
    std::vector<std::uint8_t> folded(columns.size(), 0);
    if (columns.size() > 1) {
        std::vector<agg::fused_input<double>> doubles;
        std::vector<agg::fused_input<std::int64_t>> ints;
        // The inputs leave out columns of other storages, so their positions differ from the
        // column numbers. For a double, an int64 and a double column, double_of is {0, 2} and
        // int_of is {1}.
        std::vector<std::size_t> double_of, int_of; // each input's column
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::visit(
                [&](const auto& s) {
                    using V = typename std::decay_t<decltype(s)>::value_type;
                    if constexpr (std::is_same_v<V, double> || std::is_same_v<V, std::int64_t>) {
                        // Fewer rows than the grouping: the store's own
                        // update refuses them.
                        if (s.size() < groups.size() || s.values.size() < groups.size()) return;
                        // The spans cover just the first groups.size() rows; further rows of a
                        // longer column are ignored.
                        agg::fused_input<V> in{&columns[c]->states(),
                                               {s.timestamps.data(), groups.size()},
                                               {s.values.data(), groups.size()}};
                        if constexpr (std::is_same_v<V, double>) {
                            doubles.push_back(in);
                            double_of.push_back(c);
                        } else {
                            ints.push_back(in);
                            int_of.push_back(c);
                        }
                    }
                },
                values[c]->values);
        }
        // Runs one shared pass and carries its marks back to the column numbers: done {1, 0} with
        // of {0, 2} sets folded[0] to 1 and leaves folded[2] at 0. The deadline is checked up
        // front because the pass covers all rows in a single call.
        const auto fold = [&](const auto& inputs, const std::vector<std::size_t>& of) {
            network::check_call_deadline();
            std::vector<std::uint8_t> done(inputs.size(), 0);
            if (agg::fold_together(groups, std::span{inputs}, done) == 0) return;
            for (std::size_t k = 0; k < inputs.size(); ++k) folded[of[k]] = done[k];
        };
        fold(doubles, double_of);
        fold(ints, int_of);
    }
    // 4096 rows: their groups and values (16 and 32 kB) stay in the cache
    // from one store's pass to the next.
    constexpr std::size_t block = 4096;
    network::deadline_check deadline;
    // Blocks are the outer loop, so each remaining store sees its rows in ascending order. 10000
    // rows give blocks of 4096, 4096 and 1808. A column that is too short throws at the block that
    // passes its end, after earlier blocks were folded.
    for (std::size_t first = 0; first < groups.size(); first += block) {
        const auto rows = groups.subspan(first, std::min(block, groups.size() - first));
        deadline.step(rows.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (folded[c] == 0) columns[c]->update(rows, *values[c], first);
    }
}

// Each column index lands in exactly one job. Columns are candidates for a common job only when
// they point to the same value column object; equal contents in two objects do not count.
std::vector<std::vector<std::size_t>> update_jobs(std::span<grouped_column* const> columns,
                                                  std::span<const timestamped_column* const> values,
                                                  std::span<const group_index> groups)
{
    if (columns.size() != values.size())
        throw_api_exception(zdr_e_invalid_argument, "grouped update: one value column per store is needed");
    std::vector<std::vector<std::size_t>> jobs;
    std::vector<std::uint8_t> placed(columns.size(), 0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (placed[c] != 0) continue;
        // The stores over this store's value column, and which of them the
        // fused pass takes.
        std::vector<std::size_t> same;
        // The search can start at c because every earlier column was placed by the end of its own
        // round.
        for (std::size_t o = c; o < columns.size(); ++o)
            if (placed[o] == 0 && values[o] == values[c]) same.push_back(o);
        std::vector<std::uint8_t> taken(same.size(), 0);
        if (same.size() > 1) {
            std::visit(
                [&](const auto& s) {
                    using V = typename std::decay_t<decltype(s)>::value_type;
                    if constexpr (std::is_same_v<V, double> || std::is_same_v<V, std::int64_t>) {
                        // Leaves taken all zero, so these columns get jobs of their own and the
                        // short column is refused when its job runs.
                        if (s.size() < groups.size() || s.values.size() < groups.size()) return;
                        std::vector<agg::fused_input<V>> inputs;
                        for (const std::size_t o : same)
                            inputs.push_back({&columns[o]->states(),
                                              {s.timestamps.data(), groups.size()},
                                              {s.values.data(), groups.size()}});
                        (void)agg::fold_together_takes(groups, std::span{inputs}, taken);
                    }
                },
                values[c]->values);
        }
        std::vector<std::size_t> fused;
        for (std::size_t k = 0; k < same.size(); ++k)
            if (taken[k] != 0) fused.push_back(same[k]);
        // If same is {0, 2, 5} and taken is {0, 1, 1}, the jobs are {2, 5} and then {0}. An
        // untaken column other than c stays unplaced and gets its own round later.
        if (!fused.empty()) {
            for (const std::size_t o : fused) placed[o] = 1;
            jobs.push_back(std::move(fused));
        }
        if (placed[c] == 0) {
            placed[c] = 1;
            jobs.push_back({c});
        }
    }
    return jobs;
}

// The jobs and arguments are captured by reference, so run_jobs must finish every body before it
// returns. Each body builds its own lists and updates only its job's columns; running bodies at
// the same time therefore needs distinct pointers in columns.
void update_in_jobs(std::span<grouped_column* const> columns, std::span<const timestamped_column* const> values,
                    std::span<const group_index> groups, const job_runner& run_jobs)
{
    const std::vector<std::vector<std::size_t>> jobs = update_jobs(columns, values, groups);
    run_jobs(jobs.size(), [&](std::size_t j) {
        std::vector<grouped_column*> job_columns;
        std::vector<const timestamped_column*> job_values;
        for (const std::size_t c : jobs[j]) {
            job_columns.push_back(columns[c]);
            job_values.push_back(values[c]);
        }
        update_together(job_columns, job_values, groups);
    });
}

std::vector<zdr::timespec> bucket_times(const row_groups& groups, const time_grouping& time)
{
    // Zero width means no time buckets: every group gets the null timestamp, still one per group
    // as the column builders demand.
    if (time::is_zero(time.width)) return std::vector<zdr::timespec>(groups.size(), zdr::null_timespec);
    return {groups.buckets().begin(), groups.buckets().end()};
}

std::shared_ptr<timestamped_column> bucket_column(const row_groups& groups, std::span<const zdr::timespec> times)
{
    check_times(groups.size(), times.size());
    auto out = make_timestamped_column(result_type::timestamp);
    auto& store = std::get<timestamp_storage>(out->values);
    store.timestamps.assign(times.begin(), times.end());
    store.values.assign(groups.buckets().begin(), groups.buckets().end());
    return out;
}

// Reads each group's key from the row that first_rows names for it: keys a, a, a, b with first
// rows 0 and 3 give a, b. The output has the key's own type, which lets std::get ask for the same
// storage.
std::shared_ptr<timestamped_column> key_column(const row_groups& groups, const timestamped_column& key,
                                               std::span<const zdr::timespec> times)
{
    check_times(groups.size(), times.size());
    auto out = make_timestamped_column(key.type);
    std::visit(
        [&](const auto& source) {
            using Store = std::decay_t<decltype(source)>;
            auto& target = std::get<Store>(out->values);
            target.timestamps.assign(times.begin(), times.end());
            target.values.reserve(groups.size());
            for (const std::size_t row : groups.first_rows()) {
                if (row >= source.values.size())
                    throw_api_exception(zdr_e_invalid_argument, "a GROUP BY key column lost rows");
                target.values.push_back(source.values[row]);
            }
        },
        key.values);
    return out;
}

// order[row] is the group shown in that output row, and an empty order keeps group order. times is
// indexed by group, not by output row: order {2, 0, 1} gives the timestamps of groups 2, 0 and 1.
// Only length and range are checked, so naming each group once is up to the caller.
std::shared_ptr<timestamped_column> result_column(grouped_column& column, std::size_t groups,
                                                  std::span<const zdr::timespec> times,
                                                  std::span<const std::size_t> order)
{
    check_times(groups, times.size());
    if (!order.empty()) {
        if (order.size() != groups) throw_api_exception(zdr_e_invalid_argument, "one output row per group is needed");
        for (const std::size_t g : order)
            if (g >= groups) throw_api_exception(zdr_e_invalid_argument, "an output row names no group");
    }
    const auto group_of = [&order](std::size_t row) { return order.empty() ? row : order[row]; };
    auto out = std::make_shared<timestamped_column>(column.result_type(), static_cast<std::uint8_t>(column.kind()));
    // Plain values written straight into the storage where the store can.
    const bool direct = std::visit(
        [&](auto& s) {
            using V = typename std::decay_t<decltype(s)>::value_type;
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
                s.values.resize(groups);
                if (column.states().finish_into(static_cast<std::uint8_t>(column.kind()), std::span<V>{s.values})) {
                    if (!order.empty()) {
                        // The copy is needed because reordering in place would overwrite values
                        // still to be read: with order {1, 0} and values 5, 7, row 1 would get 7
                        // instead of 5.
                        const auto by_group = s.values;
                        for (std::size_t row = 0; row < groups; ++row) s.values[row] = by_group[order[row]];
                    }
                    s.timestamps.reserve(groups);
                    for (std::size_t row = 0; row < groups; ++row) s.timestamps.push_back(times[group_of(row)]);
                    // The values are already written, so the states are dropped; this way both
                    // paths take every group's state.
                    for (std::size_t g = 0; g < groups; ++g) (void)column.states().take(g);
                    return true;
                }
                // Undoes the resize, since the path below appends and would otherwise add its rows
                // after the placeholder ones.
                s.values.clear();
            }
            return false;
        },
        out->values);
    if (direct) return out;
    // The kinds without a finished value (histogram, qdigest, tdigest) are
    // read through their states (quantiles): each row's state is kept with
    // it, in row order.
    const auto kind = column.kind();
    const bool states = kind == zdr::aggregation_type::histogram || kind == zdr::aggregation_type::qdigest ||
                        kind == zdr::aggregation_type::tdigest;
    out->reserve(groups);
    network::deadline_check deadline;
    for (std::size_t row = 0; row < groups; ++row) {
        deadline.step();
        const std::size_t g = group_of(row);
        agg::partial_result state = column.states().take(g);
        if (states)
            out->push_value_indexed(state, times[g], groups, 0);
        else
            out->push_value(state, times[g], 0);
    }
    return out;
}

} // namespace zdr::query::grouping
