// The transaction token: a snapshot of the handle's ring, its first node and
// a transaction identifier (all zero unless one was asked for). Grouped
// requests and transactions route on the token's snapshot only, never on the
// handle's current ring. Copyable; a copy duplicates the ring.
#pragma once

#include <cstdint>
#include <utility>

#include "zdr/chord/node_info.hpp"
#include "zdr/client/cluster_state.hpp"
#include "zdr/network/sync_requester.hpp"
#include "zdr/serialization/uuid.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/id.hpp"

namespace zdr::client {

class handle;

struct transaction_token {
    chord::ring_vector ring;
    chord::node_info first_node{};
    zdr::uuid transaction{};
};

// A transaction identifier is usable when its time pair is not both zero and
// its node identifier is not all zero.
[[nodiscard]] constexpr bool usable_transaction_id(const zdr::uuid& u) noexcept
{
    return (u.first != 0 || u.second != 0) && !u.node_id.is_zero();
}

// Asks the node for a transaction identifier (a timestamp request).
// 0xc200001c for an invalid handle; a failed send is logged "cannot generate
// timestamp using node {}: {}" and returned with the local origin; an
// unusable identifier is 0xa3000031; another reply is the unexpected-reply
// error.
[[nodiscard]] std::pair<zdr::uuid, zdr_error_t> generate_timestamp(handle* h, const chord::node_info& target);

// generate_timestamp in two halves: the request written to `target` now,
// its reply read (with generate_timestamp's outcome and log lines) by
// finish_timestamp. A started request is finished or abandoned.
struct started_timestamp {
    chord::node_info target{};
    network::sync_requester::started_request request;
};
[[nodiscard]] started_timestamp start_timestamp(handle& h, const chord::node_info& target);
[[nodiscard]] std::pair<zdr::uuid, zdr_error_t> finish_timestamp(handle& h, started_timestamp& started);
void abandon_timestamp(handle& h, started_timestamp& started);

} // namespace zdr::client

namespace zdr::chord::ring {

// Takes the ring snapshot (a walk first when `refresh` or when the ring is
// not consistent), stores it with its first node in the token, finds the
// key's successor and, with `with_timestamp`, asks it for a transaction
// identifier (stored whatever the outcome). 0xd2000012 for an empty snapshot
// or a key without successor.
[[nodiscard]] zdr_error_t build_transaction_token(client::transaction_token& token, client::handle& h,
                                                  const zdr::id& key, bool refresh, bool with_timestamp);

// build_transaction_token with `with_timestamp` in two halves: the snapshot
// taken and the timestamp request written (its codes before the request
// are returned, and then nothing is started), then the reply read into the
// token by finish_token_timestamp, which returns what
// build_transaction_token would have.
[[nodiscard]] zdr_error_t start_transaction_token(client::transaction_token& token, client::handle& h,
                                                  const zdr::id& key, bool refresh, client::started_timestamp& started);
[[nodiscard]] zdr_error_t finish_token_timestamp(client::transaction_token& token, client::handle& h,
                                                 client::started_timestamp& started);

} // namespace zdr::chord::ring
