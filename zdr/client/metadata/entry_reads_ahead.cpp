/*
 * Sends a group of entry reads in start() and takes their replies in finish() or give_up(). All
 * state of the one send sits in an in_flight object: its presence means start() got as far as
 * sending, and its collected flag keeps the replies from being taken twice. Depending on the
 * sender, the requests go out through send_grouped_requests with a list of completions, or through
 * a round on the calling thread's connections, and finish() waits on whichever was used.
 */
#include "zdr/client/metadata/entry_reads_ahead.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

struct entry_reads_ahead::in_flight {
    std::shared_ptr<grouping_record> record;
    std::unique_ptr<update_results_batch_policy> policy;
    pending_completions completions;
    // The nodes sent to, which the calling thread's round (when it sent
    // them) points into.
    std::vector<chord::node_info> nodes;
    // Declared after nodes and so destroyed before it, because the round points into that list.
    std::optional<calling_thread_round<entry_read_batch_policy>> round;
    routing::error_code sent;
    bool collected = false;
};

entry_reads_ahead::entry_reads_ahead(handle& h, sender by) : h_{h}, by_{by} {}

entry_reads_ahead::~entry_reads_ahead() { give_up(); }

void entry_reads_ahead::give_up()
{
    if (!flight_ || flight_->collected) return;
    // Set before the wait, so that the destructor finds nothing left to do after an explicit
    // give_up().
    flight_->collected = true;
    flight_->round.reset(); // its connections dropped
    wait_all_replies(flight_->completions, std::chrono::milliseconds{0}, h_.clock());
}

zdr_error_t entry_reads_ahead::start(std::span<batch_entry> entries)
{
    // One object carries one send. A start() that failed before flight_ was set, or that had no
    // entries, leaves the object free for another.
    if (flight_) return zdr_e_internal_local;
    if (entries.empty()) return zdr_e_ok;
    transaction_token token;
    if (const zdr_error_t code = chord::ring::build_transaction_token(token, h_, zdr::id{}, false, false);
        code != zdr_e_ok)
        return code;
    auto flight = std::make_unique<in_flight>();
    flight->record = make_grouping_record(token);
    if (auto ec = group_named_requests_by_node(entries.data(), entries.size(), chord::flag_grouped, *flight->record,
                                               chord::strict_grouping))
        return to_api_error(ec, zdr_e_origin_system_local);
    flight->policy =
        std::make_unique<update_results_batch_policy>(&h_.trace(), &h_.tracker(), entries.data(), entries.size());
    // The list is stored in the heap object rather than in a local, so pointers into it stay valid
    // when flight is moved into the member.
    flight->nodes = routing::make_node_list(*flight->record);
    routing::attach_request_context(h_, *flight->record);
    if (by_ == sender::by_caller) {
        flight->round.emplace(h_);
        flight->round->start(*flight->record, flight->nodes);
    } else {
        flight->sent = send_grouped_requests<entry_batch_policy>(h_, flight->record, flight->nodes, *flight->policy,
                                                                 flight->completions);
    }
    // Kept even when sending failed, so that finish() or give_up() still deals with the requests
    // that did go out.
    flight_ = std::move(flight);
    return flight_->sent.failed() ? to_api_error(flight_->sent, zdr_e_origin_system_local) : zdr_e_ok;
}

zdr_error_t entry_reads_ahead::finish()
{
    if (!flight_ || flight_->collected) return zdr_e_ok;
    const routing::error_code collected =
        flight_->round ? flight_->round->finish(*flight_->policy)
                       : collect_reply_results2(flight_->completions, routing::request_timeout(h_), h_.clock());
    flight_->collected = true;
    // Replies are collected first even after a failed send; the send's error then takes precedence
    // over an error from collecting.
    if (flight_->sent.failed()) return to_api_error(flight_->sent, zdr_e_origin_system_local);
    if (collected.failed()) return to_api_error(collected, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

} // namespace zdr::client
