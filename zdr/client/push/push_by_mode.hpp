// The batch push once the batch is valid: per-table column mapping, shard
// requests admitted into a pending batch under the batch size limit, sends
// per ring node, and the transaction of the transactional and truncate
// modes.
//
//   mode            transaction  shard requests
//   transactional   yes          144, fast byte 0
//   truncate        yes          145 for shards with truncate pieces, else 144
//   fast            no           144, fast byte 1
//   async           no           146
//
// Sending: every shard request is built first, and a request whose
// estimate alone exceeds the batch size limit refuses the push before
// anything is sent. The requests are then cut, in order, into pending
// batches under the limit, each sent (and waited for) before the next is
// admitted. A batch of up to the handle's chunk size goes as one batch per
// node of the push's ring snapshot (synchronously on a ring of one node,
// else in parallel in shuffled order, with the handle's client properties as
// every request's context); on a ring of several nodes the requests are
// prepared node after node in that order and each node's batch leaves as
// soon as its requests are ready, the last node's sent by the calling
// thread, which waits for that reply itself. With body compression, a batch of at
// least two waves' worth of bytes per node (256 KiB each by the requests'
// estimates, at most eight) goes in waves instead, each wave one message per
// node issued as soon as its requests are serialised, so that its
// compression runs on several threads from the first wave on; its requests
// keep the handle's context as above. A larger batch is streamed: it goes out in about
// eight waves of at most a chunk each, every wave grouped per node and
// issued as soon as its requests are serialised, so that the sends overlap
// the serialisation of the rest; every wave is issued before the first wait,
// and each request keeps the push's own properties. With the asynchronous
// client push flag the pending batch is handed to a task on the handle's
// event loop and the call goes on at once; the handle's async push tracker
// counts the batch until its last request has completed.
//
// A node's reply must hold one carrier reply per request; the first failed
// reply is the node's result. In a transaction, every acknowledged request's
// entry is recorded; the transaction then commits (one entry: one-phase; more:
// precommit and commit) or rolls back on any failure.
//
// `coded`: the codes of the batch's coded symbol columns (int64 columns of
// the tables bound for symbol columns), sent in place of their rows.
//
// `in_flight`: where the last batch of a push without a transaction is left
// in flight, uncompressed (push_in_flight.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zdr/client/push/push_symbols.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

class handle;
struct transaction_token;
struct coded_symbol_codes;
class push_in_flight;

[[nodiscard]] zdr_error_t
exp_batch_push_by_mode(handle& h, const transaction_token& token, const zdr_exp_batch_options_t& options,
                       std::span<const zdr_exp_batch_push_table_t> tables,
                       const zdr_exp_batch_push_table_schema_t* schemas, const symbol_code_map& symbols,
                       std::span<const std::vector<std::int64_t>> where_duplicate,
                       const coded_symbol_codes* coded = nullptr, push_in_flight* in_flight = nullptr);

} // namespace zdr::client
