// The table of a flat reply merge (flat_reply_merge) split into parts of
// their own lock, which the replies of several nodes merge into at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zdr/query/distributed/aggregated_select_merge.hpp"

namespace zdr::query::aggregated_select_detail {

class flat_reply_merge::parts {
public:
    virtual ~parts() = default;
    virtual void add(node_reply& reply) = 0;
    virtual aggregation::flat_groups_variant take() = 0;
    virtual aggregation::flat_parts_variant take_parts() = 0;
};

// Whether a reply column is the one of a merged aggregation.
[[nodiscard]] inline bool same_aggregation(const aggregated_column_key& a, const aggregated_column_key& b) noexcept
{
    return a.aggregation == b.aggregation && a.column.column_name == b.column.column_name;
}

// The parts of keys of kind `kind` for up to `replies` replies (at least
// one), their large replies merged in chunks by `run_jobs` where given.
[[nodiscard]] std::shared_ptr<flat_reply_merge::parts>
make_flat_reply_parts(const std::vector<merged_aggregate>& results, std::uint8_t kind, std::size_t replies,
                      merge_jobs run_jobs);

} // namespace zdr::query::aggregated_select_detail
