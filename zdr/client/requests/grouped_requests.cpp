#include "zdr/client/requests/grouped_requests.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <string>

#include <boost/asio/post.hpp>

#include "zdr/client/async_query.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/batch_outcome.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::chord {

namespace {

std::vector<node_request_group>::iterator find_or_insert(grouped_requests& g, const zdr::id& node, std::size_t reserve)
{
    auto it = std::lower_bound(g.groups.begin(), g.groups.end(), node,
                               [](const node_request_group& a, const zdr::id& id) { return a.node < id; });
    if (it == g.groups.end() || it->node != node) {
        it = g.groups.insert(it, node_request_group{node, {}});
        it->batch.names.reserve(reserve);
        it->batch.requests.reserve(reserve);
    }
    return it;
}

// Fisher-Yates over `draw`, rejecting draws that would bias the modulo.
template <typename Draw>
void shuffle_with(std::vector<node_address>& addresses, Draw&& draw)
{
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        const std::uint64_t m = i + 1;
        std::uint64_t r = 0;
        do {
            r = draw();
        } while (!(r / m < top / m || top % m == i));
        const std::size_t j = static_cast<std::size_t>(r % m);
        if (j != i) std::swap(addresses[i], addresses[j]);
    }
}

bool usable(const ring_vector& ring) noexcept { return !ring.empty() && ring_is_consistent(ring); }

} // namespace

const node_request_group* grouped_requests::find_group(const zdr::id& node) const noexcept
{
    auto it = std::lower_bound(groups.begin(), groups.end(), node,
                               [](const node_request_group& a, const zdr::id& id) { return a.node < id; });
    return it != groups.end() && it->node == node ? &*it : nullptr;
}

error_code group_carrier_requests_by_node(const carrier_batch& batch, grouped_requests& g, int mode)
{
    const ring_vector& ring = g.token.ring;
    if (!usable(ring)) return error::unstable_ring;
    g.groups.reserve(ring.size());
    const std::size_t share = batch.names.size() / ring.size();
    for (std::size_t i = 0; i < batch.names.size() && i < batch.requests.size(); ++i) {
        const auto at = node_ring_lower_bound(ring, batch.requests[i].id);
        if (!at) {
            if (mode == strict_grouping) return error::unstable_ring;
            continue;
        }
        auto group = find_or_insert(g, ring[*at].node.id, share);
        group->batch.names.push_back(batch.names[i]);
        group->batch.requests.push_back(batch.requests[i]);
    }
    return {};
}

error_code group_requests_by_node(const std::string& name, const chord_carrier_request& request, grouped_requests& g,
                                  std::size_t expected_total)
{
    const ring_vector& ring = g.token.ring;
    if (!usable(ring)) return error::unstable_ring;
    const auto at = node_ring_lower_bound(ring, request.id);
    if (!at) return error::unstable_ring;
    auto group = find_or_insert(g, ring[*at].node.id, expected_total / ring.size());
    group->batch.names.push_back(name);
    group->batch.requests.push_back(request);
    return {};
}

error_code group_named_requests_by_node(client::batch_entry* entries, std::size_t count, std::uint16_t flags,
                                        grouped_requests& g, int mode)
{
    if (entries == nullptr || count == 0) return make_error_code(boost::system::errc::invalid_argument);
    const ring_vector& ring = g.token.ring;
    if (!usable(ring)) return error::unstable_ring;
    g.groups.reserve(ring.size());
    for (std::size_t i = 0; i < count; ++i) {
        client::batch_entry& e = entries[i];
        named_id name = client::batch_entry_named_id(e);
        if (e.kind >= 28 && e.kind <= 32) {
            e.result = zdr_e_not_implemented;
            return error::not_implemented;
        }
        auto [ec, payload] = client::prepare_batch_entry(e, g.payload_buffers, name);
        if (ec) {
            if (mode == strict_grouping) return ec;
            continue;
        }
        const auto at = node_ring_lower_bound(ring, name.id);
        if (!at) {
            if (mode == strict_grouping) return error::unstable_ring;
            continue;
        }
        auto group = find_or_insert(g, ring[*at].node.id, count / ring.size());
        chord_carrier_request r;
        r.id = name.id;
        r.index = i;
        r.uuid = g.token.transaction;
        r.flags = static_cast<std::uint16_t>(flags | (e.kind == 8 ? flag_entry_check : 0));
        r.count = 1;
        r.payload_kind = payload.kind;
        r.payload = payload.bytes();
        r.context_version = request_context_version;
        group->batch.names.push_back(std::move(name.name));
        group->batch.requests.push_back(std::move(r));
    }
    return {};
}

void apply_request_context(grouped_requests& g, const request_context& context)
{
    for (node_request_group& group : g.groups)
        for (chord_carrier_request& r : group.batch.requests) {
            r.flags |= flag_has_context;
            r.context = context;
        }
}

void shuffle_node_addresses(std::vector<node_address>& addresses, std::uint64_t& state)
{
    shuffle_with(addresses, [&state] {
        state = state * 214013u + 2531011u;
        return state;
    });
}

} // namespace zdr::chord

namespace zdr::client {

namespace {

using chord::carrier_replies;
using chord::chord_message;
using chord::node_request_group;

void fail_entries(batch_policy& p, std::span<const chord::chord_carrier_request> requests, zdr_error_t code)
{
    const auto entries = p.entries();
    if (!entries.empty()) fail_group_entries(entries, requests, code);
}

void fail_every_entry(batch_policy& p, zdr_error_t code)
{
    const auto entries = p.entries();
    if (!entries.empty()) fail_all_entries(entries, code);
}

// The checks of a node's answer shared by both paths. Failures of the whole
// batch are written into the node's entries (update-results policy).
error_detail check_reply(batch_policy& policy, const node_request_group& group, const chord_message& reply,
                         const std::shared_ptr<const zdr::buffer>& buffer)
{
    const std::size_t expected = group.batch.names.size();
    if (const auto* replies = batch_replies(reply, expected)) {
        const error_code ec = policy.consume(group, *replies, buffer);
        if (!ec) return {};
        const zdr_error_t code = to_api_error(ec, zdr_e_origin_system_local);
        fail_entries(policy, group.batch.requests, code);
        return {ec, code};
    }
    // A single reply (or a result) for a whole batch answers none of its
    // requests: it is an error even when it reports none.
    const error_detail unexpected = unexpected_batch_reply(reply, expected, /*synchronous=*/true);
    fail_entries(policy, group.batch.requests, unexpected.code);
    return unexpected;
}

error_code run_on_single_node(handle& h, chord::grouped_requests& g, batch_policy& policy,
                              const chord::node_address& node)
{
    const node_request_group* group = g.find_group(node.id);
    if (group == nullptr) return {};
    chord_message request = group->batch.requests;
    chord_message reply;
    // A batch may hold writes: it is never written twice to a node that may
    // have applied it.
    const request_result sent = h.send_client_request(chord::node_info{node.id, node.endpoint}, request, reply,
                                                      /*idempotent=*/false);
    if (sent.error) {
        fail_entries(policy, group->batch.requests, to_api_error(sent.error, zdr_e_origin_system_local));
        return sent.error;
    }
    return check_reply(policy, *group, reply, sent.buffer).error;
}

// One node's batch in flight: the promise its reply handler fulfils once.
struct grouped_batch_completion : std::enable_shared_from_this<grouped_batch_completion> {
    std::mutex lock;
    std::shared_ptr<network::client::client> client;
    std::promise<error_detail> promise;
    const node_request_group* group = nullptr;
    batch_policy* policy = nullptr;
    bool answered = false; // the reply handler ran: the client may be back in its pool

    void mark_answered()
    {
        std::lock_guard guard{lock};
        answered = true;
    }

    void fulfil(error_detail o)
    {
        try {
            promise.set_value(std::move(o));
        } catch (const std::future_error&) {
            // Fulfilled already: the first outcome stands.
        }
    }

    void on_reply(const error_code& e, const chord_message& reply, const std::shared_ptr<const zdr::buffer>& buffer)
    {
        mark_answered();
        if (e) {
            const zdr_error_t code = to_api_error(e, zdr_e_origin_system_local);
            fail_entries(*policy, group->batch.requests, code);
            fulfil({e, code});
            return;
        }
        try {
            fulfil(check_reply(*policy, *group, reply, buffer));
        } catch (...) {
            fulfil({chord::error::internal, zdr_e_internal_local});
        }
    }

    // Closes the connection on the session's strand, where the request path
    // runs: the request in flight then ends with a failure. The reply may have
    // been handled meanwhile (its handler runs on the same strand, and the
    // client goes back to its pool right after it): then the client may carry
    // another operation's request by the time the strand gets here, and is
    // left alone.
    void abort_connection()
    {
        std::lock_guard guard{lock};
        if (!client || answered) return;
        boost::asio::post(client->session().strand(), [self = shared_from_this(), c = client] {
            {
                std::lock_guard inner{self->lock};
                if (self->answered) return;
            }
            c->shutdown_socket();
        });
    }
};

using completion_ptr = std::shared_ptr<grouped_batch_completion>;

// The per-node task, posted on the handle's executor: builds the node's
// message (a copy of its carrier requests) and hands it to the asynchronous
// request path on the node's client; the reply handler of the completion
// receives the outcome on an event-loop thread. The batch may hold writes, so
// it is never sent a second time once it may have reached the node.
//
// Lifetime of the payload buffers: the query holds its own references to
// them (a copy of the list) until its attempt ends, which is after the frame
// was written and its reply read; the last reference is dropped on whichever
// thread lets go last, and the memory goes back to the scalable allocator.
// ThreadSanitizer reports the next buffer the allocator hands out at the same
// address (the next request's payload, or a shared pointer's control block)
// as racing with the accesses before the release. That is not a race: the
// write and the reply are ordered before the release by the strand, the pool
// lock and the completion's promise, but the allocator is not instrumented,
// so the order from the release to the reuse inside it is invisible to the
// tool.
void issue_carrier_batch(handle& h, completion_ptr completion, std::shared_ptr<payload_list> payloads)
{
    auto reply = std::make_shared<chord_message>();
    auto done = make_completion([completion, reply](operation_result r) -> error_code {
        completion->on_reply(r.error, *reply, r.buffer);
        return r.error;
    });
    auto query = make_async_query(chord_message{completion->group->batch.requests}, *payloads, std::move(done),
                                  std::move(reply), /*idempotent=*/false);
    dispatch_async(h.broker(), completion->client, std::move(query));
}

void post_carrier_batch(handle& h, completion_ptr completion, std::shared_ptr<payload_list> payloads)
{
    boost::asio::post(h.io_context(), [&h, completion, payloads] {
        try {
            issue_carrier_batch(h, completion, payloads);
        } catch (const std::exception& e) {
            const std::string text = e.what();
            log::detail::log_message(log::level::error, "caught exception in dispatch: {}", text);
            completion->fulfil({chord::error::internal, zdr_e_internal_local});
        } catch (...) {
            log::detail::log_message(log::level::error, "caught unknown exception in dispatch");
            completion->fulfil({chord::error::internal, zdr_e_internal_local});
        }
    });
}

void wait_all_replies(std::vector<std::pair<completion_ptr, std::future<error_detail>>>& pending)
{
    for (auto& [c, f] : pending) {
        c->abort_connection();
        f.wait();
    }
    pending.clear();
}

error_code collect_reply_results(std::vector<std::pair<completion_ptr, std::future<error_detail>>>& pending,
                                 std::int64_t timeout_ms)
{
    std::vector<error_code> results(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto& [c, f] = pending[i];
        const auto wait = [&f](std::chrono::milliseconds ms) { return f.wait_for(ms) == std::future_status::ready; };
        // The batch refers to the grouped record and the policy: however
        // long its handler takes after the abort, it is waited for.
        const std::chrono::milliseconds timeout{std::max<std::int64_t>(timeout_ms, 0)};
        if (!wait_or_abort(
                wait, [&c] { c->abort_connection(); }, timeout))
            f.wait();
        results[i] = f.get().error;
    }
    pending.clear();
    return first_failure(results);
}

error_code run_on_nodes(handle& h, chord::grouped_requests& g, batch_policy& policy,
                        const std::vector<chord::node_address>& nodes)
{
    std::vector<std::pair<completion_ptr, std::future<error_detail>>> pending;
    pending.reserve(nodes.size());
    auto payloads = std::make_shared<payload_list>(g.payload_buffers.begin(), g.payload_buffers.end());
    for (const chord::node_address& node : nodes) {
        const node_request_group* group = g.find_group(node.id);
        if (group == nullptr) continue;
        error_code ec;
        auto client = h.broker().get_async_client(node.endpoint, grouped_requests_context, ec);
        if (!client) {
            if (!ec) ec = make_error_code(boost::system::errc::not_connected);
            wait_all_replies(pending);
            fail_every_entry(policy, to_api_error(ec, zdr_e_origin_system_local));
            return ec;
        }
        auto completion = std::make_shared<grouped_batch_completion>();
        completion->client = std::move(client);
        completion->group = group;
        completion->policy = &policy;
        pending.emplace_back(completion, completion->promise.get_future());
        post_carrier_batch(h, std::move(completion), payloads);
    }
    return collect_reply_results(pending, h.broker().sync_pool().timeout());
}

} // namespace

error_code update_results_batch_policy::consume(const chord::node_request_group& group,
                                                const chord::carrier_replies& replies,
                                                const std::shared_ptr<const zdr::buffer>& reply_buffer)
{
    batch_decoder_context ctx{trace_, tracker_, {}, entries_, count_, reply_buffer};
    return decode_carrier_replies(ctx, replies, group.batch.requests);
}

error_code only_check_error_batch_policy::consume(const chord::node_request_group& group,
                                                  const chord::carrier_replies& replies,
                                                  const std::shared_ptr<const zdr::buffer>&)
{
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i].index != group.batch.requests[i].index) return chord::error::unexpected_reply;
        trace_result(trace_, replies[i].result);
        if (replies[i].result.error.failed()) return replies[i].result.error;
    }
    return {};
}

error_code run_grouped_query(handle& h, chord::grouped_requests& g, batch_policy& policy)
{
    std::vector<chord::node_address> nodes;
    nodes.reserve(g.token.ring.size());
    for (const chord::arc& a : g.token.ring) nodes.push_back({a.node.id, a.node.endpoint});
    if (nodes.empty()) return {};
    chord::request_context context;
    h.fetch_status(context);
    if (!context.empty()) chord::apply_request_context(g, context);
    if (nodes.size() == 1) return run_on_single_node(h, g, policy, nodes.front());
    chord::shuffle_with(nodes, [&h] { return h.next_shuffle(); });
    return run_on_nodes(h, g, policy, nodes);
}

zdr_error_t run_batch(handle& h, std::span<batch_entry> entries, std::uint16_t flags, int mode)
{
    transaction_token token;
    if (const zdr_error_t code = chord::ring::build_transaction_token(token, h, zdr::id{}, false, false);
        code != zdr_e_ok)
        return code;
    chord::grouped_requests g{std::move(token)};
    if (auto ec = chord::group_named_requests_by_node(entries.data(), entries.size(), flags, g, mode))
        return to_api_error(ec, zdr_e_origin_system_local);
    update_results_batch_policy policy{&h.trace(), &h.tracker(), entries.data(), entries.size()};
    if (auto ec = run_grouped_query(h, g, policy)) return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

} // namespace zdr::client
