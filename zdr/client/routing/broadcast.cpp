/*
 * Sends one control request to each node it is given and reduces the replies to a single error.
 * The public entry takes a ring snapshot and hands its nodes to the send loop, which encodes,
 * wraps and dispatches one carrier request per node without waiting for earlier replies. Each send
 * leaves a completion in a shared list, and that completion judges its node's reply when it is
 * checked. Whichever way the loop ends, the list has to be waited on: the loop does so itself
 * before it returns a failure, and after a full round the caller collects.
 */
#include "zdr/client/routing/broadcast.hpp"

#include <string>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/serialization/reply_readers.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;

// Judges one node's reply. The trace pointer is not owned: it points into the handle, which
// therefore has to outlive the completion.
class broadcast_completion final : public batch_completion {
public:
    broadcast_completion(std::uint64_t id, client_ptr client, node_trace* trace)
        : batch_completion{std::move(client), id}, trace_{trace}
    {}

private:
    error_detail check_reply(const std::shared_ptr<const zdr::buffer>&) override
    {
        // The reply is a variant, and only a single carrier reply is acceptable. For any other
        // alternative the pointer is null and the error is derived from what did arrive.
        const auto* single = std::get_if<chord::chord_carrier_reply>(reply().get());
        if (single == nullptr) {
            log_message(level::error, "node in error: invalid reply");
            auto [ec, code] = chord::unexpected_reply_error(*reply());
            return {ec, code};
        }
        // The echoed index is compared before the result is read, so a reply meant for another
        // request is neither traced nor taken as this node's outcome.
        if (single->index != client_id()) {
            log_message(level::error, "node in error: invalid client id expected {} got {}", client_id(),
                        single->index);
            return detail_of(make_error_code(protocol::error::invalid_header), zdr_e_origin_system_remote);
        }
        // Traced ahead of the error test, so that failed results leave a trace record too.
        trace_node_record(*trace_, single->result);
        if (single->result.error.failed()) {
            const error_detail d = detail_of(single->result.error, zdr_e_origin_system_remote);
            // A failed result can still map to the ok code. It is then returned without a log
            // line, since there is no API error to print.
            if (d.code != zdr_e_ok)
                log_message(level::error, "node in error: processing returned error code {} for client id {}",
                            api_error_message(d.code), client_id());
            return d;
        }
        // A control request expects no data back, so a successful result that carries content is
        // turned into an error rather than ignored.
        if (!single->result.content.empty()) {
            log_message(level::error, "node in error: processing returned error code {} for client id {}",
                        api_error_message(zdr_e_invalid_reply), client_id());
            return {make_error_code(network::error::spurious_data), zdr_e_invalid_reply};
        }
        return {};
    }

    node_trace* trace_;
};

// Waits for what was already sent before a failure is returned.
void settle(handle& h, pending_completions& completions)
{
    // What the wait yields is dropped, because the caller is already returning the failure that
    // stopped its loop.
    wait_all_replies(completions, routing::request_timeout(h), h.clock());
}

} // namespace

routing::error_code broadcast_node_requests(handle& h, const std::vector<chord::node_info>& nodes,
                                            const char* context_text, const node_request_encoder& encode,
                                            const chord::shared_request_context& context,
                                            std::shared_ptr<const zdr::buffer> operation_buffer,
                                            pending_completions& completions)
{
    // The list may already hold completions from the caller, so room is added to its current size.
    completions.reserve(completions.size() + nodes.size());
    network::client_pool& pool = h.broker().async_pool();
    std::uint64_t client_id = 1;
    for (const chord::node_info& node : nodes) {
        const std::string where = network::endpoint_to_string(node.endpoint);
        client_request encoded = encode(node);
        // Encoding runs per node inside the loop, so a failure at the third node comes after two
        // requests have gone out. Those two are settled before the error is returned.
        if (encoded.error.failed()) {
            const std::string message = encoded.error.message();
            log_message(level::error, "could not create request for{}: {}", where, message);
            settle(h, completions);
            return encoded.error;
        }
        // The payload is passed to the request as a pointer and a size, not as a copy. The buffers
        // therefore travel with the query, which keeps them alive after this iteration's locals
        // are gone. The optional operation buffer goes first and is shared by all the nodes.
        payload_list payloads;
        if (operation_buffer) payloads.push_back(operation_buffer);
        payloads.push_back(encoded.buffer);

        chord::chord_carrier_request request;
        request.node = {};
        request.id = node.id;
        request.index = client_id;
        request.count = 1;
        request.payload_kind = encoded.payload_kind;
        request.payload = zdr::slice{encoded.payload.data(), encoded.payload.size()};
        chord::attach_request_context(request, context);
        chord::chord_message message{std::in_place_type<chord::chord_carrier_request>, std::move(request)};

        routing::error_code ec;
        client_ptr client = pool.get_client(node.endpoint, context_text, ec);
        if (!client) {
            // A null client can come with no error set. Returning that empty error would read as
            // success, so a generic "try again" error takes its place.
            if (!ec) ec = make_error_code(boost::system::errc::resource_unavailable_try_again);
            const std::string text = ec.message();
            log_message(level::error, "could not get client for {}: {}", where, text);
            settle(h, completions);
            return ec;
        }
        auto completion = std::make_shared<broadcast_completion>(client_id, client, &h.trace());
        // Listed before the dispatch, so a request in flight always has an entry that a later
        // settle or collection will wait for.
        completions.push_back(completion);
        // Control requests change the nodes: never sent twice once they may have arrived.
        dispatch_async(h.broker(), std::move(client),
                       make_batch_query(std::move(message), std::move(payloads), completion, false));
        // Reached only after a dispatch, and any failure leaves the loop, so ids have no gaps:
        // three nodes get 1, 2 and 3.
        ++client_id;
    }
    return {};
}

zdr_error_t broadcast_request(handle& h, const char* context_text, const node_request_encoder& encode)
{
    // Checked first, because everything below calls into the handle.
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const ring_snapshot snapshot = h.refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    const std::vector<chord::node_info> nodes = routing::make_node_list(snapshot.ring);
    const chord::shared_request_context context = h.shared_status();
    pending_completions completions;
    const routing::error_code sent = broadcast_node_requests(h, nodes, context_text, encode, context, {}, completions);
    // A send failure wins over the replies. The completions were already settled inside the call,
    // so returning here leaves none unwaited.
    if (sent.failed()) return to_api_error(sent, zdr_e_origin_system_local);
    return to_api_error(collect_reply_results2(completions, routing::request_timeout(h), h.clock()),
                        zdr_e_origin_system_local);
}

} // namespace zdr::client
