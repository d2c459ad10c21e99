// Asynchronous requests: one zdr::async_query carried by a client of the
// broker's "async" pool, its reply read and decoded on the event loop, and
// its completion run exactly once with the outcome.
//
// Road of one query (every step on the client's session strand, nothing
// blocks except the wait for a fresh client before a replay):
//
//   connect when the client is not connected (with the handshake),
//   write the frame, read one reply frame, decode it into the reply target,
//   [re-send once, sealed, when the node answered an unsealed request
//    sealed - idempotent requests only],
//   then the replay rule below, then the caller's completion.
//
// Time limit: the whole exchange (connect included) is bounded by the
// client's time-out; when it passes, the socket is closed and the query
// fails with a timed-out error. Nobody waits forever for a silent node.
//
// Replay: a query that fails on a client that was already connected when it
// was dispatched (the node may have closed an idle connection) is sent once
// more on a fresh client of the same endpoint and context, unless the error
// is final (network::is_final_error), the exchange ran out of its time
// limit (the node stayed silent: its time is used up), the query's waiter
// has given up on it (async_query::abandoned_by_waiter), or the query is not
// idempotent and its frame was written (the node may have applied it). A
// replay is never replayed. Every failed client is dropped from its pool; a
// client whose query succeeded goes back unless the caller's completion
// returned a failure.
//
// Log lines (debug unless said): "context {} could not asynchronously
// connect: {}", "did not return client {} because we could not send the
// data: {}" (not for operation aborted), "... receive the data: {}", "...
// decode the data: {}", "... completion notification failed: {}", "... we
// got an error: {}", "... we got an error (replay): {}", and at warning
// "could not replay request for client {}: {}".
#pragma once

#include <memory>
#include <vector>

#include "zdr/client/async_query.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/client_broker.hpp"

namespace zdr::client {

class handle;

// Sends the query on `c`, a client of `broker`'s async pool. No result: the
// outcome reaches the query's completion.
void dispatch_async(network::client_broker& broker, std::shared_ptr<network::client::client> c,
                    std::shared_ptr<async_query> query);

// As dispatch_async, but on a thread of the event loop the send begins at
// once when the client's strand is free (else it queues behind what holds
// it, as from any other thread): a message made ready on a loop thread goes
// to the socket from there instead of waiting for a thread to take it.
void dispatch_async_here(network::client_broker& broker, std::shared_ptr<network::client::client> c,
                         std::shared_ptr<async_query> query);

// Several queries, each on its own client of `broker`'s async pool (all over
// one event loop), handed to the loop at once: one of its threads is woken
// for all of them and starts each on its client's strand, in order, instead
// of one hand-off and one woken thread per query. Outcomes as dispatch_async;
// a query that cannot be started hears of it through its completion.
struct async_send {
    std::shared_ptr<network::client::client> client;
    std::shared_ptr<async_query> query;
};
void dispatch_async_together(network::client_broker& broker, std::vector<async_send> sends);

// The entry point of asynchronous issuers: takes a client of `endpoint` from
// the handle's async pool under the context text `context` (a literal, for
// example "grouped requests on ring"), and dispatches the query. When no
// client can be had (invalid endpoint, the pool's time-out), or anything
// throws, the query's completion runs at once, on this thread, with the
// error. Blocks only while the pool is full.
void issue_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                         std::shared_ptr<async_query> query);

// The same from the parts of a query.
void issue_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                         chord::chord_message request, std::shared_ptr<completion_function> completion,
                         payload_list payloads = {}, bool idempotent = true);

// issue_async_request run as a task on the handle's event loop: the caller
// never waits for a pooled client. A task that throws completes the query
// with the error.
void post_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                        std::shared_ptr<async_query> query);

} // namespace zdr::client
