// Rows for the expected timestamps a grouped result lacks: each holds what
// the column's aggregation gives for an empty state, with that empty state
// in the map.
#include <algorithm>

#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/query_results/column/finalize_cell.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

const row_times& row_timestamps(const timestamped_column& c)
{
    return std::visit([](const auto& store) -> const row_times& { return store.timestamps; }, c.values);
}

// Ordered insertion of the empty state's row at t, and its map entry.
void add_filled_row(timestamped_column& c, const zdr::timespec& t)
{
    aggregation::partial_result empty;
    using at = zdr::aggregation_type;
    const auto kind = static_cast<at>(c.aggregation);
    if (kind == at::histogram || kind == at::qdigest || kind == at::tdigest) {
        c.insert_value_ordered(t, value_cell::null());
    } else {
        aggregation::result_value finished;
        const value_cell cell = zdr::query::finalize_partial_result(empty, c.aggregation, finished);
        c.insert_value_ordered(t, cell);
    }
    c.states.insert_multi(t, std::move(empty));
}

// Adds the empty state's row at bucket start t unless the sorted rows hold
// one; `from` is where the search starts (the row after the previous
// start's). Returns where the next start's search begins.
std::size_t fill_start(timestamped_column& c, const zdr::timespec& t, std::size_t from)
{
    const auto& ts = row_timestamps(c);
    // Mostly the row after the last bucket's holds this bucket.
    std::size_t at = std::min(from, ts.size());
    if (at < ts.size() && ts[at] < t)
        at = static_cast<std::size_t>(std::lower_bound(ts.begin() + static_cast<std::ptrdiff_t>(at), ts.end(), t) -
                                      ts.begin());
    if (at == ts.size() || ts[at] != t) add_filled_row(c, t);
    return at + 1;
}

} // namespace

void timestamped_column::fill_timestamps(std::span<const zdr::timespec> list)
{
    const bool keep_map = empty() || !states.empty();
    sort_by_timestamp();
    std::size_t p = 0;
    for (const auto& t : list) {
        const auto& ts = row_timestamps(*this);
        if (p >= ts.size() || ts[p] != t) {
            reserve(list.size());
            add_filled_row(*this, t);
        }
        ++p;
    }
    if (!keep_map) states.clear();
}

void timestamped_column::fill_buckets(std::span<const std::pair<zdr::timespec, zdr::timespec>> ranges,
                                      const time::duration& interval, std::int64_t origin)
{
    sort_by_timestamp();
    if (ranges.empty()) return;
    // A zero step would never leave the first bucket.
    if (time::is_zero(interval)) throw_api_exception(zdr_e_internal_local, "bucket interval must not be zero");
    fill_bucket_starts(bucket_starts_in(ranges, interval, origin));
}

void timestamped_column::fill_bucket_starts(std::span<const zdr::timespec> starts)
{
    sort_by_timestamp();
    std::size_t from = 0;
    for (const zdr::timespec& t : starts) from = fill_start(*this, t, from);
}

} // namespace zdr::query
