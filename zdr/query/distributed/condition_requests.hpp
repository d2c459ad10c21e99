// The condition-carrying table requests as the query engine builds them:
// the bodies of client/bodies/table_conditions.hpp over the engine's
// condition trees and aggregation selectors (condition_encoding.hpp). The
// layouts and the writers are the client's; this file names the records
// over the engine's fields and builds them.
#pragma once

#include "zdr/client/bodies/table_conditions.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/query/distributed/condition_encoding.hpp"

namespace zdr::query {

// The engine's side of the condition-carrying bodies.
struct query_request_fields {
    using condition = query::conditional_expression;
    using aggregation_selector = query::aggregation_selector;

    // They throw std::bad_variant_access for a broken condition.
    [[nodiscard]] static client::size_estimate estimate(const condition& c)
    {
        return client::byte_estimate + condition_estimate(c);
    }
    [[nodiscard]] static client::size_estimate estimate(const aggregation_selector& a) noexcept
    {
        return aggregation_selector_estimate(a);
    }
    static void write(client::condition_writer& w, const condition& c) { encode_condition(w, c); }
    static void write(client::condition_writer& w, const aggregation_selector& a) { encode_aggregation_selector(w, a); }
};

using erase_where_request_record = client::erase_where_request_of<query_request_fields>;
using erase_where_keys_request_record = client::erase_where_keys_request_of<query_request_fields>;
using update_assignment = client::update_assignment_of<query_request_fields>;
using update_request_record = client::update_request_of<query_request_fields>;
using table_read_request_record = client::table_read_request_of<query_request_fields>;
using select_output = client::select_output_of<query_request_fields>;
using select_request_record = client::select_request_of<query_request_fields>;

// Builders. A broken condition raises std::bad_variant_access.
[[nodiscard]] client::encoded_request build_erase_where_request(const erase_where_request_record& r);
[[nodiscard]] client::encoded_request build_erase_where_keys_request(const erase_where_keys_request_record& r);
[[nodiscard]] client::encoded_request build_update_request(const update_request_record& r);
[[nodiscard]] client::encoded_request build_table_read_request(const table_read_request_record& r);
[[nodiscard]] client::encoded_request build_select_request(const select_request_record& r);

// One request per ring node in the pending batch (add_to_every_node), the
// counter starting at the number of names already pending.
[[nodiscard]] zdr_error_t add_update_requests(client::routing::grouping_record& record, const update_request_record& r);
[[nodiscard]] zdr_error_t add_table_read_requests(client::routing::grouping_record& record,
                                                  const table_read_request_record& r);

} // namespace zdr::query
