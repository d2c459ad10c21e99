/*
 * Gives a column the row times and row count of another, so that a single group value can stand on
 * every row. The column is changed in place.
 */
#include "zdr/query/evaluation/expression/fit_to_timestamps.hpp"

#include <algorithm>
#include <variant>

namespace zdr::query {

void fit_to_timestamps(timestamped_column& column, const timestamped_column& model)
{
    if (column.empty()) return;
    const std::size_t rows = model.size();
    column_vector<zdr::timespec> times;
    std::visit([&times](const auto& store) { times.assign(store.timestamps.begin(), store.timestamps.end()); },
               model.values);
    std::visit(
        [&](auto& store) {
            // Copied before the resize, which may remove it. Values already there stay: {7,8} on
            // three rows becomes {7,8,7}.
            auto first = store.values.front();
            store.values.resize(std::min(store.values.size(), rows));
            while (store.values.size() < rows) store.values.push_back(first);
            store.timestamps = times;
        },
        column.values);
    column.states.clear();
}

} // namespace zdr::query
