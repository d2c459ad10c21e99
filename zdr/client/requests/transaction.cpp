/*
 * Runs client transactions: it sends writes under one transaction identifier, remembers the
 * entries they touched, and finally tells the nodes holding those entries to commit or roll back.
 * A transactional send goes through exchange, and record_entry notes the entry once the node has
 * accepted it. precommit and rollback then copy that map and pass it to set_transaction_state,
 * which builds one request per entry. Sends and state requests both use the ring snapshot in the
 * token. The state_ member decides what may still be sent: requests need an open transaction, and
 * a finished one is not rolled back again.
 */
#include "zdr/client/requests/transaction.hpp"

#include <mutex>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/result_handlers.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

zdr_error_t send_transaction_state(handle& h, const transaction_token& token, const chord::carrier_batch& batch)
{
    auto g = make_grouping_record(token);
    // Grouping fails before anything is sent, hence the local origin; an error of the batch run
    // below is reported with the remote one.
    if (auto ec = group_carrier_requests_by_node(batch, *g, chord::strict_grouping))
        return to_api_error(ec, zdr_e_origin_system_local);
    only_check_error_batch_policy policy{&h.trace()};
    if (auto ec = run_node_request_batch<entry_batch_policy>(h, g, policy)) {
        const std::string text = ec.message();
        log::detail::log_message(log::level::warning, "cannot set transaction state: error {}", text);
        return to_api_error(ec, zdr_e_origin_system_remote);
    }
    return zdr_e_ok;
}

zdr_error_t set_transaction_state(handle& h, const transaction_token& token, const transaction_entries& entries,
                                  std::uint8_t state)
{
    chord::carrier_batch batch;
    // Holds the payloads until send_transaction_state returns, because the batch itself carries
    // just the names and requests.
    std::vector<std::shared_ptr<zdr::buffer>> buffers;
    batch.names.reserve(entries.size());
    batch.requests.reserve(entries.size());
    buffers.reserve(entries.size());
    const chord::shared_request_context no_context;
    std::uint64_t i = 0;
    for (const auto& [key, name] : entries) {
        auto built = build_carrier_request_for<request_transaction_state>(key, {with_terminator(name), state},
                                                                          no_context, i++, token.transaction, 0);
        // No request has left yet at this point, so a build failure changes nothing on the nodes.
        if (built.error) return to_api_error(built.error, zdr_e_origin_system_local);
        batch.requests.push_back(std::move(built.request));
        batch.names.push_back(name);
        buffers.push_back(std::move(built.buffer));
    }
    return send_transaction_state(h, token, batch);
}

// The handle is borrowed and must outlive the transaction: even the destructor may send a rollback
// through it.
transaction::transaction(handle& h, transaction_token token) : handle_{&h}, token_{std::move(token)}
{
    entries_.max_load_factor(1.0f);
}

transaction::~transaction() { destroy(); }

void transaction::record_entry(const std::string& name, const chord::chord_carrier_request& request)
{
    // Kind 2 gives 2 & 2 = 2 and is skipped; kind 5 gives 5 & 2 = 0 and is recorded.
    if ((request.payload_kind & 2) != 0) return;
    tbb::queuing_mutex::scoped_lock guard{entries_lock_};
    entries_.try_emplace(request.id, name);
}

void transaction::record_participant(const std::string& name)
{
    const zdr::id key = zdr::id_of_name(name);
    tbb::queuing_mutex::scoped_lock guard{entries_lock_};
    entries_.try_emplace(key, name);
}

void transaction::keep_alive(std::shared_ptr<zdr::buffer> payload)
{
    tbb::queuing_mutex::scoped_lock guard{keep_alive_lock_};
    keep_alive_.push_back(std::move(payload));
}

transaction_entries transaction::entries() const
{
    // Copying under the lock lets precommit and rollback talk to the nodes without holding it, so
    // requests completing on other threads can still record entries meanwhile.
    tbb::queuing_mutex::scoped_lock guard{entries_lock_};
    return entries_;
}

std::pair<chord::chord_carrier_request, error_code> transaction::make_entry_request(const named_id& entry,
                                                                                    std::uint16_t flags)
{
    // The counter is neither atomic nor locked, so calls must not overlap. It advances even when
    // building fails, which leaves a gap but never repeats an index.
    const std::uint64_t index = counter_++;
    auto built = build_carrier_request_for<request_entry_metadata>(entry.id, {with_terminator(entry.name)}, {}, index,
                                                                   token_.transaction, flags);
    if (built.error) return {chord::chord_carrier_request{}, built.error};
    keep_alive(std::move(built.buffer));
    return {std::move(built.request), {}};
}

zdr_error_t transaction::rollback()
{
    // Makes a repeated call harmless: once the state is committed, rolled back or failed, nothing
    // is sent and success is returned. A failed rollback is thus not tried again.
    if (state_ != transaction_state::open && state_ != transaction_state::precommitted) return zdr_e_ok;
    const zdr_error_t code = set_transaction_state(*handle_, token_, entries(), 3);
    state_ = code == zdr_e_ok ? transaction_state::rolled_back : transaction_state::failed;
    return code;
}

zdr_error_t transaction::precommit(zdr_error_t status)
{
    // One copy serves both rounds, so the commit names exactly the entries that were precommitted,
    // even if others are recorded in between.
    const transaction_entries recorded = entries();
    // The state stays as it is here, so a transaction without recorded entries can go on sending.
    if (recorded.empty()) return status;
    // Only a failure undoes the work: a code without severity bits (an
    // informational outcome such as "already tagged") commits like success.
    if (is_failure(status)) {
        (void)rollback();
        return status;
    }
    if (state_ != transaction_state::open && state_ != transaction_state::precommitted) return zdr_e_ok;
    // A single entry has no other entry to agree with, so one round with code 4 replaces the
    // precommit and commit pair.
    if (recorded.size() == 1) {
        const zdr_error_t code = set_transaction_state(*handle_, token_, recorded, 4);
        state_ = code == zdr_e_ok ? transaction_state::committed_direct : transaction_state::failed;
        return code == zdr_e_ok ? status : code;
    }
    const zdr_error_t prepared = set_transaction_state(*handle_, token_, recorded, 1);
    if (prepared != zdr_e_ok) {
        log::detail::log_message(log::level::warning, "transaction could not be precommitted: {}",
                                 api_error_message(prepared));
        // The nodes that did precommit hold the entries: roll them back.
        state_ = transaction_state::precommitted;
        (void)rollback();
        // Replaces the state set by rollback, so the transaction ends as failed even when the
        // rollback succeeded, and destroy sends nothing more.
        state_ = transaction_state::failed;
        return prepared;
    }
    state_ = transaction_state::precommitted;
    // Some nodes may have committed by the time this fails. The failed state then keeps destroy
    // from sending a rollback after them.
    const zdr_error_t code = set_transaction_state(*handle_, token_, recorded, 2);
    state_ = code == zdr_e_ok ? transaction_state::committed : transaction_state::failed;
    return code == zdr_e_ok ? status : code;
}

void transaction::destroy()
{
    if (destroyed_) return;
    // Set before the work starts, so the destructor does nothing after an explicit destroy().
    destroyed_ = true;
    // destroy() runs in the destructor, where an escaping exception would end the program.
    try {
        (void)rollback();
    } catch (...) {
        // A rollback that cannot even be sent leaves the nodes to expire the
        // transaction; destruction goes on.
    }
    {
        tbb::queuing_mutex::scoped_lock guard{entries_lock_};
        entries_.clear();
    }
    {
        tbb::queuing_mutex::scoped_lock guard{keep_alive_lock_};
        keep_alive_.clear();
    }
    // Has to follow the rollback, which groups its requests on this ring snapshot.
    token_.ring.clear();
}

} // namespace zdr::client

namespace zdr::chord::ring {

namespace {

// Steps 1 to 7 of a transactional send: the reply in `reply`, the code so
// far (0: a carrier reply came back).
zdr_error_t exchange(client::transaction& tx, chord_carrier_request& request, chord_message& reply,
                     client::request_result& sent)
{
    if (tx.state() != client::transaction_state::open) return zdr_e_conflict;
    const client::transaction_token& token = tx.token();
    // The owner is looked up on the token's snapshot rather than the handle's current view, so the
    // later state requests are placed by the same ring as the write.
    const auto at = node_ring_lower_bound(token.ring, request.id);
    if (!at) {
        log::detail::log_message(log::level::error,
                                 "could not find successor for {} while sending a transactional request", request.id);
        return zdr_e_unstable_cluster;
    }
    request.uuid = token.transaction;
    if (!token.transaction.is_zero()) request.flags |= flag_transaction;
    attach_request_context(request, tx.owner().shared_status());
    // The message is a copy, so the identifier, flag and context must all be set on `request`
    // before this line.
    const chord_message message = request;
    sent = tx.owner().send_client_request(token.ring[*at].node, message, reply, /*idempotent=*/false);
    if (sent.error) return to_api_error(sent.error, zdr_e_origin_system_local);
    if (!std::holds_alternative<chord_carrier_reply>(reply)) {
        // A node answering with another message type puts the handle's picture of the cluster in
        // doubt, so it is reset before the error is returned.
        tx.owner().reset_cluster_state();
        return unexpected_reply_error(reply).second;
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t send_transactional_request(client::transaction& tx, const std::string& name, chord_carrier_request request,
                                       zdr::uuid& reply_uuid)
{
    chord_message reply;
    client::request_result sent;
    if (const zdr_error_t code = exchange(tx, request, reply, sent); code != zdr_e_ok) return code;
    const auto& r = std::get<chord_carrier_reply>(reply).result;
    const handler_result done = complete_node_call(&tx.owner().trace(), r, reply_uuid);
    // Recording waits for the node's acceptance: a refused write must not receive a commit or
    // rollback later.
    if (done.code == zdr_e_ok) tx.record_entry(name, request);
    return done.code;
}

zdr_error_t send_transactional_request_with_content(client::transaction& tx, const std::string& name,
                                                    chord_carrier_request request, entry_info_reply& out)
{
    chord_message reply;
    client::request_result sent;
    if (const zdr_error_t code = exchange(tx, request, reply, sent); code != zdr_e_ok) return code;
    const auto& r = std::get<chord_carrier_reply>(reply).result;
    client::trace_result(&tx.owner().trace(), r);
    if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_remote);
    // Stored before the content is checked, so the caller has the identifier even when the content
    // is empty or cannot be decoded.
    out.uuid = r.uuid;
    if (r.content.empty()) return zdr_e_invalid_reply;
    serialization::input_span in{r.content.data(), r.content.size()};
    client::entry_information info;
    if (auto ec = client::read_entry_info({}, in, info)) return to_api_error(ec, zdr_e_origin_system_local);
    out.content = std::move(info.content);
    out.value = info.value;
    out.type = info.type;
    tx.record_entry(name, request);
    return zdr_e_ok;
}

} // namespace zdr::chord::ring
