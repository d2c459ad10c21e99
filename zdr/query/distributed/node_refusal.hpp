// The text a user reads when a node refuses an aggregated read: the node's
// code alone would read as a generic failure, so the message names the
// table, what it was asked and the node's own error.
//
//   "A node refused the aggregated read of table '{table}' ({asked}):
//    {error text} ({category} error {value})."
//
// where {asked} lists each aggregation once as "kind(column)", joined by
// ", ", in the order asked.
#pragma once

#include <string>
#include <string_view>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/client/routing/reply_loop.hpp"

namespace zdr::query {

// The aggregation's name, or "aggregation {code}" for a code without one.
[[nodiscard]] std::string aggregation_kind_text(zdr::aggregation_type kind);

[[nodiscard]] std::string node_refusal_text(std::string_view table, std::string_view asked,
                                            const client::reply_error& ec);

} // namespace zdr::query
