/*
 * Splits a batch of requests among the nodes responsible for their ids, sends each node its group
 * and has the replies written into the caller's entries. A grouping record carries the ring, the
 * transaction context, the groups and the payload buffers from the grouping functions to the
 * sender. run_batch and run_read_batch share group_and_send, which builds the transaction token,
 * groups the entries and then sends with a policy whose consume decodes one node's replies. A
 * request's index is its entry's position in the caller's array, so the entries must not move
 * until the send has returned.
 */
#include "zdr/client/requests/grouped_requests.hpp"

#include <algorithm>

#include "zdr/client/handle.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using chord::carrier_batch;
using chord::chord_carrier_request;

// Each grouping function calls this before anything else, because the ring's size is later used as
// a divisor and the lookup needs an ordered ring.
bool usable(const chord::ring_vector& ring) noexcept { return !ring.empty() && chord::ring_is_consistent(ring); }

// The node's group, made when absent with room for `reserve` requests.
routing::node_group& group_of(grouping_record& g, const zdr::id& node, std::size_t reserve)
{
    auto [group, made] = g.groups.emplace(node);
    if (made) {
        group->batch.names.reserve(reserve);
        group->batch.requests.reserve(reserve);
    }
    return *group;
}

} // namespace

std::shared_ptr<grouping_record> make_grouping_record(const transaction_token& token,
                                                      std::vector<std::shared_ptr<zdr::buffer>> payloads)
{
    auto g = std::make_shared<grouping_record>();
    g->ring = token.ring;
    g->context = token.transaction;
    g->payloads.assign(std::make_move_iterator(payloads.begin()), std::make_move_iterator(payloads.end()));
    return g;
}

// Names and requests are parallel arrays, and the loop ends with the shorter one. Outside strict
// grouping a request for which the ring gives no node is left out and the result is still success;
// in strict grouping the call ends there, with the earlier requests already in their groups.
error_code group_carrier_requests_by_node(const carrier_batch& batch, grouping_record& g, int mode)
{
    if (!usable(g.ring)) return chord::error::unstable_ring;
    g.groups.reserve(g.ring.size());
    // Only a hint for reserving, rounded down: 10 names on 4 nodes give 2, and a group may grow
    // past it.
    const std::size_t share = batch.names.size() / g.ring.size();
    for (std::size_t i = 0; i < batch.names.size() && i < batch.requests.size(); ++i) {
        const auto at = chord::node_ring_lower_bound(g.ring, batch.requests[i].id);
        if (!at) {
            if (mode == chord::strict_grouping) return chord::error::unstable_ring;
            continue;
        }
        routing::node_group& group = group_of(g, g.ring[*at].node.id, share);
        group.batch.names.push_back(batch.names[i]);
        group.batch.requests.push_back(batch.requests[i]);
    }
    return {};
}

// Adds a single request, so a caller can fill one record over many calls. expected_total is the
// number of requests it expects to add in all and only sizes new groups. On an error the record is
// unchanged.
error_code group_requests_by_node(const std::string& name, const chord_carrier_request& request, grouping_record& g,
                                  std::size_t expected_total)
{
    if (!usable(g.ring)) return chord::error::unstable_ring;
    const auto at = chord::node_ring_lower_bound(g.ring, request.id);
    if (!at) return chord::error::unstable_ring;
    routing::node_group& group = group_of(g, g.ring[*at].node.id, expected_total / g.ring.size());
    group.batch.names.push_back(name);
    group.batch.requests.push_back(request);
    return {};
}

error_code group_named_requests_by_node(batch_entry* entries, std::size_t count, std::uint16_t flags,
                                        grouping_record& g, int mode)
{
    if (entries == nullptr || count == 0) return make_error_code(boost::system::errc::invalid_argument);
    if (!usable(g.ring)) return chord::error::unstable_ring;
    g.groups.reserve(g.ring.size());
    std::vector<std::shared_ptr<zdr::buffer>> buffers;
    // Whatever happens below, the payloads made so far stay with the record.
    struct keep_buffers {
        grouping_record& g;
        std::vector<std::shared_ptr<zdr::buffer>>& buffers;
        // keep is declared after buffers and therefore destroyed before it, so the vector still
        // exists when this runs on any return.
        ~keep_buffers() { g.payloads.insert(g.payloads.end(), buffers.begin(), buffers.end()); }
    } keep{g, buffers};
    for (std::size_t i = 0; i < count; ++i) {
        batch_entry& e = entries[i];
        named_id name = batch_entry_named_id(e);
        // The range runs from remove_blob to remove_timestamp. One such entry ends the grouping in
        // every mode, unlike the failures below, and group_and_send then sends nothing, not even
        // the entries grouped before it.
        if (e.kind >= 28 && e.kind <= 32) {
            e.result = zdr_e_not_implemented;
            return chord::error::not_implemented;
        }
        auto [ec, payload] = prepare_batch_entry(e, buffers, name);
        // The entry already holds its own result code here, so lenient grouping can pass over it
        // and still send the others.
        if (ec) {
            if (mode == chord::strict_grouping) return ec;
            continue;
        }
        const auto at = chord::node_ring_lower_bound(g.ring, name.id);
        if (!at) {
            if (mode == chord::strict_grouping) return chord::error::unstable_ring;
            continue;
        }
        routing::node_group& group = group_of(g, g.ring[*at].node.id, count / g.ring.size());
        chord_carrier_request r;
        r.id = name.id;
        // The position in the whole array, not in the group: if entry 1 of three fails to encode,
        // the requests carry 0 and 2. Decoding and fail_group_entries find the entry again by this
        // number.
        r.index = i;
        r.uuid = g.context;
        // Kind 8 is has_tag; the extra flag goes on that request alone, and the others keep the
        // caller's flags.
        r.flags = static_cast<std::uint16_t>(flags | (e.kind == 8 ? chord::flag_entry_check : 0));
        r.count = 1;
        r.payload_kind = payload.kind;
        r.payload = payload.bytes();
        r.context_version = chord::request_context_version;
        group.batch.names.push_back(std::move(name.name));
        group.batch.requests.push_back(std::move(r));
    }
    return {};
}

void entry_batch_policy::fail(batch_policy& p, const carrier_batch& batch, zdr_error_t code) noexcept
{
    const auto entries = p.entries();
    if (!entries.empty()) fail_group_entries(entries, batch.requests, code);
}

error_code update_results_batch_policy::consume(const carrier_batch& batch, const chord::carrier_replies& replies,
                                                const std::shared_ptr<const zdr::buffer>& reply_buffer)
{
    // Initialised by position, so the values must follow the field order of batch_decoder_context;
    // the empty braces are the batch result, which starts without an error. The requests go along
    // so that each echoed index can be checked.
    batch_decoder_context ctx{trace_, tracker_, {}, entries_, count_, reply_buffer};
    return decode_carrier_replies(ctx, replies, batch.requests);
}

namespace {

// Each reply at its position, traced; nothing is read.
struct only_check_error_steps {
    struct state_type {
        node_trace* trace = nullptr;
    };
    struct decoded {};
    static constexpr bool checks_position = true;
    // Every reply of the node is checked, whatever the time.
    static constexpr bool ends_at_deadline = false;
};

} // namespace

error_code only_check_error_batch_policy::consume(const carrier_batch& batch, const chord::carrier_replies& replies,
                                                  const std::shared_ptr<const zdr::buffer>&)
{
    only_check_error_steps::state_type state{trace_};
    return consume_node_replies<only_check_error_steps>(state, batch, replies);
}

namespace {

// The entries grouped by node under one transaction, then sent by
// `send(grouping, policy)`, which writes each reply's results in place.
template <typename Send>
zdr_error_t group_and_send(handle& h, std::span<batch_entry> entries, std::uint16_t flags, int mode, const Send& send)
{
    transaction_token token;
    if (const zdr_error_t code = chord::ring::build_transaction_token(token, h, zdr::id{}, false, false);
        code != zdr_e_ok)
        return code;
    auto g = make_grouping_record(token);
    // Errors up to here arise in the client and get the local origin, those of the send below the
    // remote one. An empty span is refused by this call, after the token has been built.
    if (auto ec = group_named_requests_by_node(entries.data(), entries.size(), flags, *g, mode))
        return to_api_error(ec, zdr_e_origin_system_local);
    // The policy lives on this stack and points into the caller's entries, so send must be done
    // with it when it returns.
    update_results_batch_policy policy{&h.trace(), &h.tracker(), entries.data(), entries.size()};
    if (auto ec = send(g, policy)) return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

} // namespace

zdr_error_t run_batch(handle& h, std::span<batch_entry> entries, std::uint16_t flags, int mode)
{
    return group_and_send(h, entries, flags, mode, [&](auto& g, update_results_batch_policy& policy) {
        return run_node_request_batch<entry_batch_policy>(h, g, policy);
    });
}

namespace {

// Kinds not listed, has_tag and read_value_184 among them, count as no plain read, and so does an
// unknown number.
[[nodiscard]] bool plain_read(std::int32_t kind) noexcept
{
    switch (static_cast<batch_kind>(kind)) {
    case batch_kind::get_blob:
    case batch_kind::get_integer:
    case batch_kind::get_double:
    case batch_kind::get_string:
    case batch_kind::get_timestamp:
    case batch_kind::get_entry_type:
    case batch_kind::get_value: return true;
    default: return false;
    }
}

} // namespace

zdr_error_t run_read_batch(handle& h, std::span<batch_entry> entries, std::uint16_t flags, int mode)
{
    // The size is tested first, so only short batches are scanned. A single entry of another kind
    // sends the whole batch through run_batch.
    if (entries.size() > calling_thread_read_entries ||
        !std::all_of(entries.begin(), entries.end(), [](const batch_entry& e) { return plain_read(e.kind); }))
        return run_batch(h, entries, flags, mode);
    // The sender gets the record by reference here, not the shared pointer as in run_batch;
    // group_and_send's own pointer keeps it alive during the call.
    return group_and_send(h, entries, flags, mode, [&](auto& g, update_results_batch_policy& policy) {
        return run_node_request_batch_itself<entry_read_batch_policy>(h, *g, policy);
    });
}

} // namespace zdr::client
