// The five aggregations the GROUP BY benchmarks time (count, sum, min, max
// and average over a trades table's price and size), as grouped columns
// with the stores and values one update_together takes.
#pragma once

#include <iterator>
#include <vector>

#include "zdr/query_results/grouping/group_by.hpp"

namespace zdr::bench {

struct five_aggregations {
    std::vector<query::grouping::grouped_column> columns;
    std::vector<query::grouping::grouped_column*> stores; // into columns
    std::vector<const query::timestamped_column*> values;
};

inline five_aggregations five_aggregations_of(const query::timestamped_column& price,
                                              const query::timestamped_column& size)
{
    const struct {
        aggregation_type kind;
        const query::timestamped_column* column;
    } folds[] = {{aggregation_type::count, &price},
                 {aggregation_type::sum, &size},
                 {aggregation_type::min, &price},
                 {aggregation_type::max, &price},
                 {aggregation_type::arithmetic_mean, &price}};
    five_aggregations out;
    out.columns.reserve(std::size(folds));
    for (const auto& f : folds) {
        out.columns.emplace_back(f.kind, f.column->type);
        out.values.push_back(f.column);
    }
    for (auto& c : out.columns) out.stores.push_back(&c);
    return out;
}

} // namespace zdr::bench
