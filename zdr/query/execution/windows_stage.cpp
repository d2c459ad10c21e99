#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

namespace {

const row_times& times_of(const timestamped_column& column)
{
    return std::visit([](const auto& store) -> const row_times& { return store.timestamps; }, column.values);
}

// The columns of one table share their rows; when those are out of time
// order, all of them are put in time order by one stable permutation, so
// rows with equal times keep their order.
void order_table_rows(aggregated_column_map& columns, const std::string& table)
{
    std::vector<timestamped_column*> own;
    for (auto& [key, column] : columns)
        if (column && key.column.table_name == table) own.push_back(column.get());
    if (own.empty()) return;
    const std::size_t n = own.front()->size();
    // Columns of different lengths are not rows of one table: left alone.
    if (std::any_of(own.begin(), own.end(), [n](const timestamped_column* c) { return c->size() != n; })) return;
    const row_times& times = times_of(*own.front());
    if (std::is_sorted(times.begin(), times.end())) return;

    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // Ends past the call's deadline: `order` is a scratch list, the rows
    // are moved only once it is whole.
    network::deadline_check deadline;
    std::stable_sort(order.begin(), order.end(), [&times, &deadline](std::uint64_t a, std::uint64_t b) {
        deadline.step();
        return times[a] < times[b];
    });
    std::vector<std::uint64_t> positions(n);
    for (std::size_t j = 0; j < n; ++j) positions[order[j]] = j;
    for (timestamped_column* column : own) column->permute_rows(positions);
}

} // namespace

zdr_error_t order_rows_for_windows(select_run& run)
{
    for (const std::string& table : run.tables) order_table_rows(run.columns, table);
    return zdr_e_ok;
}

} // namespace zdr::query
