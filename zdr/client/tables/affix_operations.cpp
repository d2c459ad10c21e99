/*
 * Fans requests about name affixes out to the nodes of a ring snapshot and folds the answers into
 * one result: a sum per affix, a bare status for a removal, or one sorted list. The public
 * functions check their arguments, encode the request and fill a grouping record, which then runs
 * as a batch under one of three reply policies. A policy's steps decide how a reply is read, which
 * failures are passed over and how a decoded value joins the state that the replies of all nodes
 * share. The listings meet in list_on_ring, which reads the reply of a one-node ring directly
 * instead of running a batch, and finish_listing then cuts and finalizes the list.
 */
#include "zdr/client/tables/affix_operations.hpp"

#include <limits>
#include <mutex>

#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// The count of each affix in the slot its client id names: the replies
// carry their counts in the result's value.
struct affix_count_steps {
    // One instance serves the replies of all nodes in a run. `counts` points at a vector owned by
    // affix_count; it must be set and have its final size before the batch starts, because target
    // reads its size and merge writes through it.
    struct state_type {
        node_trace* trace = nullptr;
        tbb::queuing_mutex lock;
        std::vector<std::uint64_t>* counts = nullptr;
    };
    using target_type = state_slot<state_type>;
    using decoded = std::uint64_t;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static std::expected<target_type, routing::error_code> target(state_type& s,
                                                                                const chord::chord_carrier_reply& reply)
    {
        // With 3 affixes the valid ids are 0 to 2. An id of 3 has no slot, and merge indexes the
        // vector without a check of its own, so this test is what keeps the write in range.
        if (reply.index >= s.counts->size()) {
            log::detail::log_message(log::level::warning, "client id out of bound for affix_count: {}/{}", reply.index,
                                     s.counts->size());
            return std::unexpected{make_error_code(kernel::error::unexpected_value)};
        }
        return target_type{&s, static_cast<std::size_t>(reply.index)};
    }
    [[nodiscard]] static routing::error_code read_reply(const target_type&, const chord::chord_carrier_reply& reply,
                                                        decoded& count)
    {
        count = static_cast<std::uint64_t>(reply.result.value);
        return {};
    }
    static tbb::queuing_mutex& lock(const target_type& t) { return t.state->lock; }
    // Adds instead of assigning, because every node answers for the same affix under the same
    // client id: answers of 4, 0 and 7 for slot 1 leave 11 there. The addition reads and writes
    // shared memory, so it has to run under the mutex that lock returns.
    static void merge(const target_type& t, const decoded& count) { (*t.state->counts)[t.slot] += count; }
};

using affix_count_policy = reply_policy<affix_count_steps>;

// The failure rule of the alias walks: a node that found nothing ("alias not
// found") is passed over, any other failure ends the walk with its error.
struct found_aliases_steps {
    [[nodiscard]] static std::optional<routing::error_code> failed(const auto&, const chord::chord_carrier_reply& reply)
    {
        // The test needs the API code, so the error is mapped with the remote origin first; the
        // error handed back below is the unmapped one, which the callers map themselves once the
        // batch has ended.
        if (to_api_error(reply.result.error, zdr_e_origin_system_remote) == zdr_e_alias_not_found) return std::nullopt;
        return reply.result.error;
    }
    // What the walks refuse is not logged.
    static void log_read_failure(const routing::error_code&) noexcept {}
};

// A removal answers with nothing.
struct remove_affix_steps : found_aliases_steps {
    struct state_type {
        node_trace* trace = nullptr;
    };
    struct decoded {};
    // A removal is a write: never sent a second time once it may have arrived.
    static constexpr bool idempotent = false;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static routing::error_code read(state_type&, serialization::input_span& in, decoded&)
    {
        // A removal has no content to return, so even one byte of payload means that the reply
        // does not fit the request, and the walk fails instead of ignoring it.
        if (!in.empty()) return make_error_code(network::error::spurious_data);
        return {};
    }
};

using remove_affix_policy = reply_policy<remove_affix_steps>;

// A listing answers with entry records, merged sorted into the list.
struct alias_list_steps : found_aliases_steps {
    struct state_type {
        node_trace* trace = nullptr;
        std::mutex lock;
        entry_list* list = nullptr;
    };
    using decoded = std::vector<entry_record>;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static routing::error_code read(state_type&, serialization::input_span& in, decoded& records)
    {
        // An empty payload is not an empty list: a node without a match reports "alias not found",
        // which the failure rule handles, so a listing reply without any bytes counts as damaged.
        if (in.empty()) return make_error_code(network::error::data_corrupted);
        if (auto ec = read_entry_list(in, records)) return ec;
        // Sorted while the records still belong to this reply alone; merge then hands merge_sorted
        // ordered input and does no sorting while it works on the shared list.
        sort_entry_records(records);
        return {};
    }
    static void merge(state_type& s, const decoded& records)
    {
        if (!records.empty()) s.list->merge_sorted(records);
    }
};

using alias_list_policy = reply_policy<alias_list_steps>;

// Snapshot with its failures as codes.
[[nodiscard]] std::expected<chord::ring_vector, zdr_error_t> take_ring(handle& h)
{
    // The order matters: the handle is validated before its first use and connected before the
    // ring is refreshed. The snapshot's status and its nodes are tested separately, and a caller
    // receives a ring only when both tests pass.
    if (!handle::is_valid(&h)) return std::unexpected(zdr_e_invalid_handle);
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return std::unexpected(e);
    ring_snapshot snapshot = h.refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return std::unexpected(snapshot.status);
    if (const zdr_error_t e = chord::require_ring_nodes(snapshot.ring); e != zdr_e_ok) return std::unexpected(e);
    // `ring` is a member of the local snapshot, so a plain return would copy it; the explicit move
    // avoids that.
    return std::move(snapshot.ring);
}

// One request per node of `ring`, each carrying the message `m` and the
// transaction context (zero outside a transaction), numbered in ring order.
[[nodiscard]] std::expected<std::shared_ptr<routing::grouping_record>, zdr_error_t>
one_request_per_node(chord::ring_vector ring, const zdr::uuid& context, const encoded_request& m)
{
    auto record = std::make_shared<routing::grouping_record>();
    // group_on_every_node receives neither a ring nor a context as an argument, so both must be in
    // the record before the call.
    record->ring = std::move(ring);
    record->context = context;
    std::uint64_t client_id = 0;
    if (const zdr_error_t e = group_on_every_node(*record, m, client_id, 0); e != zdr_e_ok) return std::unexpected(e);
    return record;
}

} // namespace

// Fills the groups itself, since one_request_per_node allows for a single message only. Two
// affixes on three nodes make six requests, and each node's pair carries the client ids 0 and 1,
// which lead the replies back to the caller's order.
std::expected<std::vector<std::uint64_t>, zdr_error_t> affix_count(handle& h, std::uint8_t affix_type,
                                                                   std::span<const std::string> affixes,
                                                                   std::uint64_t count_limit, bool first_flag,
                                                                   bool second_flag)
{
    auto ring = take_ring(h);
    if (!ring) return std::unexpected(ring.error());
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = std::move(*ring);
    const zdr_error_t walked = fill_node_groups(*record, [&](routing::node_group& group, const chord::node_info& node) {
        for (std::size_t i = 0; i < affixes.size(); ++i) {
            const encoded_request m = serialize_request_body<request_count_by_affix>(
                {affixes[i], affix_type, count_limit, first_flag, second_flag});
            if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
            // `m` ends with this iteration while the requests are sent only after the walk, so the
            // record takes its own hold on the encoded payload.
            record->payloads.push_back(m.buffer);
            // Names and requests are filled in step, so a request without a name still adds an
            // empty entry.
            group.batch.names.emplace_back();
            group.batch.requests.push_back(routing::make_carrier_request(node.id, i, {}, every_node_flag, m));
        }
        return zdr_e_ok;
    });
    if (walked != zdr_e_ok) return std::unexpected(walked);
    // The size is also the bound that target checks client ids against. Starting from zero lets
    // merge add from the first reply on, and an affix that no node counted comes out as 0.
    std::vector<std::uint64_t> counts(affixes.size(), 0);
    affix_count_policy::state_type state;
    state.trace = &h.trace();
    state.counts = &counts;
    const auto ec = client::run_node_request_batch<affix_count_policy>(h, record, state);
    if (ec.failed()) return std::unexpected(routing::drop_ring_on_connection_error2(h, ec));
    return counts;
}

zdr_error_t remove_affix(handle& h, std::uint8_t affix_type, std::string_view affix)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // take_ring repeats these two checks, but the token is built from the handle before that call
    // and needs them done already.
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    transaction_token token;
    if (const zdr_error_t e = chord::ring::build_transaction_token(token, h, zdr::id{}, false, false); e != zdr_e_ok)
        return e;
    auto ring = take_ring(h);
    if (!ring) return ring.error();
    const encoded_request m = encode_request_message(coded_name_byte_body{request_remove_by_affix, affix, affix_type});
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    auto record = one_request_per_node(std::move(*ring), token.transaction, m);
    if (!record) return record.error();
    remove_affix_policy::state_type state{&h.trace()};
    const auto ec = client::run_node_request_batch<remove_affix_policy>(h, *record, state);
    return ec.failed() ? to_api_error(ec, zdr_e_origin_system_local) : zdr_e_ok;
}

namespace {

// Lists on every node of `ring` and merges the names into `list`: a single
// carrier request for one node, else one request per node as a batch whose
// requests carry `context` (zero outside a transaction). Nothing found
// anywhere leaves `list` empty and is no failure here.
[[nodiscard]] zdr_error_t list_on_ring(handle& h, chord::ring_vector ring, const zdr::uuid& context,
                                       const encoded_request& m, entry_list& list)
{
    // `context` is not used on this path: the single request takes its context from the handle's
    // shared status. The rules of alias_list_policy are repeated by hand below, so a change to one
    // branch usually belongs in the other as well.
    if (ring.size() == 1) {
        const chord::node_info node = ring.front().node;
        chord::chord_carrier_request request = routing::make_carrier_request(node.id, 0, {}, 0, m);
        chord::attach_request_context(request, h.shared_status());
        chord::chord_message reply;
        const auto sent = h.send_client_request(node, chord::chord_message{std::move(request)}, reply, true);
        if (sent.error.failed()) return to_api_error(sent.error, zdr_e_origin_system_local);
        const auto* c = std::get_if<chord::chord_carrier_reply>(&reply);
        if (c == nullptr) return chord::unexpected_reply_error(reply).second;
        std::vector<entry_record> records;
        zdr::uuid uuid{};
        // The only request went out with client id 0, so a reply with any other index cannot be
        // its answer and is not decoded.
        const zdr_error_t code =
            c->index != 0 ? zdr_e_invalid_reply : decode_affix_reply(c->result, uuid, records, &h.trace());
        // Success with an untouched list matches the batch branch, where such a node is passed
        // over; finish_listing later turns a list that stayed empty into the not-found code.
        if (code == zdr_e_alias_not_found) return zdr_e_ok;
        if (code != zdr_e_ok) return code;
        sort_entry_records(records);
        list.merge_sorted(records);
        return zdr_e_ok;
    }
    auto record = one_request_per_node(std::move(ring), context, m);
    if (!record) return record.error();
    alias_list_policy::state_type state;
    state.trace = &h.trace();
    state.list = &list;
    const auto ec = client::run_node_request_batch<alias_list_policy>(h, *record, state);
    return ec.failed() ? to_api_error(ec, zdr_e_origin_system_local) : zdr_e_ok;
}

// The merged list cut to `max_count`: 0xb1000008 when it is empty.
[[nodiscard]] zdr_error_t finish_listing(entry_list& list, std::uint64_t max_count)
{
    // The minimum is taken in 64 bits before the cast, and it is at most the list's own size: a
    // limit of 10 on 3 names gives 3, on 30 names it gives 10.
    list.truncate(static_cast<std::size_t>(std::min<std::uint64_t>(max_count, list.size())));
    if (list.empty()) return zdr_e_alias_not_found;
    // Comes after the cut and is reached only with at least one name in the list.
    list.finalize();
    return zdr_e_ok;
}

// The listing common to the three criteria, on a fresh snapshot of the ring.
[[nodiscard]] zdr_error_t list_entries(handle& h, const encoded_request& m, std::int64_t max_count, entry_list& list)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // Results are merged into whatever the list holds, so names left from an earlier call would
    // mix with the new ones and use up part of `max_count`.
    if (!list.empty()) return zdr_e_invalid_argument;
    // The callers pass their encoded request on unchecked, so this is where an encoding failure of
    // theirs surfaces, before any ring is taken.
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    auto ring = take_ring(h);
    if (!ring) return ring.error();
    zdr_error_t code = zdr_e_ok;
    zdr::uuid context{};
    // list_on_ring reads the context only for a batch, so a one-node ring gets by without a token.
    if (ring->size() > 1) {
        transaction_token token;
        code = chord::ring::build_transaction_token(token, h, zdr::id{}, false, false);
        context = token.transaction;
    }
    if (code == zdr_e_ok) code = list_on_ring(h, std::move(*ring), context, m, list);
    if (is_failure(code)) return routing::drop_ring_on_connection_error(h, code);
    return finish_listing(list, static_cast<std::uint64_t>(max_count));
}

// The request of a listing by affix.
[[nodiscard]] encoded_request encode_list_by_affix_request(std::uint8_t affix_type, std::string_view affix,
                                                           std::uint64_t max_count, bool flag)
{
    return serialize_request_body<request_list_by_affix>(code10_fields{affix, affix_type, 0, max_count, flag});
}

} // namespace

zdr_error_t list_by_affix(handle& h, std::uint8_t affix_type, std::string_view affix, std::int64_t max_count,
                          entry_list& list, bool flag)
{
    // Must come before the cast to unsigned, where -1 would turn into 18446744073709551615. The
    // limit is used twice, in the request and in the final cut: with a limit of 10, three nodes
    // may send 10 names each, and the merged 30 are cut to 10.
    if (max_count < 1) return zdr_e_invalid_argument;
    return list_entries(h, encode_list_by_affix_request(affix_type, affix, static_cast<std::uint64_t>(max_count), flag),
                        max_count, list);
}

// Works on the ring as given: nothing is refreshed, the requests carry a zero context, and a
// failure goes back without drop_ring_on_connection_error. The handle is not validated here, so
// the caller must bring a valid one. The ring is copied for list_on_ring and the caller's vector
// stays as it was.
zdr_error_t list_by_affix_on_ring(handle& h, const std::vector<chord::arc>& ring, std::uint8_t affix_type,
                                  std::string_view affix, std::uint64_t max_count, entry_list& list, bool flag)
{
    if (!list.empty() || max_count < 1) return zdr_e_invalid_argument;
    if (ring.empty()) {
        log::detail::log_message(log::level::error, "could not determine any node in cluster, ring size: {}",
                                 ring.size());
        return zdr_e_unstable_cluster;
    }
    const encoded_request m = encode_list_by_affix_request(affix_type, affix, max_count, flag);
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    if (const zdr_error_t code = list_on_ring(h, ring, zdr::uuid{}, m, list); is_failure(code)) return code;
    return finish_listing(list, max_count);
}

zdr_error_t list_by_type(handle& h, entry_list& list, std::uint8_t entry_type, std::int64_t max_count)
{
    if (max_count < 0) return zdr_e_invalid_argument;
    // A 0 left in place would make finish_listing cut every list to nothing and report "alias not
    // found". The signed maximum keeps its value in the cast to unsigned below.
    if (max_count == 0) max_count = std::numeric_limits<std::int64_t>::max();
    return list_entries(
        h, serialize_request_body<request_list_by_type>({entry_type, static_cast<std::uint64_t>(max_count)}), max_count,
        list);
}

// Differs from list_by_affix only in the request body; the checks, the merge and the cut are those
// of list_entries.
zdr_error_t list_by_prefix_and_suffix(handle& h, std::uint8_t affix_type, std::string_view prefix,
                                      std::string_view suffix, std::int64_t max_count, entry_list& list, bool flag)
{
    if (max_count < 1) return zdr_e_invalid_argument;
    return list_entries(h,
                        serialize_request_body<request_list_by_prefix_and_suffix>(
                            {prefix, suffix, affix_type, static_cast<std::uint64_t>(max_count), flag}),
                        max_count, list);
}

} // namespace zdr::client
