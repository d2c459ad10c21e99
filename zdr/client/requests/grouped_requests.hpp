// Grouped ring requests: an operation over many entries sent with one network
// exchange per ring node.
//
// The requests are grouped by the node responsible for their routing key on
// the transaction token's ring snapshot (never the handle's current ring)
// into one carrier batch per node. Each node receives its batch as one
// vector of carrier requests and must answer with one vector of carrier
// replies, one per request, in the same order, each echoing its request's
// index.
//
// Running: with one node the batch is exchanged on the calling thread; with
// several, the nodes are contacted in a random order (the handle's shuffle
// state), each batch runs on the handle's event loop and the calling thread
// waits for all of them; the first failure in contact order is the result.
// The run returns only after every batch it issued has ended, so the
// grouped record, its groups and its payload buffers outlive every request
// that refers to them.
//
// What a node's replies turn into is the policy's business: the batch entry
// decoder (update_results_batch_policy), a check of every result's error
// (only_check_error_batch_policy), or the tag policies (tags.hpp). A policy
// may be handed replies of several nodes at once, from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zdr/chord/messages.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::chord {

using serialization::error_code;

// The requests of one operation bound for one node; name i belongs to
// request i.
struct carrier_batch {
    std::vector<std::string> names;
    std::vector<chord_carrier_request> requests;
};

struct node_request_group {
    zdr::id node{};
    carrier_batch batch;
};

struct node_address {
    zdr::id id{};
    tcp_endpoint endpoint{};
};

inline constexpr int strict_grouping = 1;
inline constexpr int lenient_grouping = 0;

struct grouped_requests {
    explicit grouped_requests(client::transaction_token t, std::vector<std::shared_ptr<zdr::buffer>> payloads = {})
        : token{std::move(t)}, payload_buffers{std::move(payloads)}
    {}

    client::transaction_token token;
    carrier_batch batch;                    // spare, not filled here
    std::vector<node_request_group> groups; // ascending by node identifier
    std::vector<std::shared_ptr<zdr::buffer>> payload_buffers;

    [[nodiscard]] const node_request_group* find_group(const zdr::id& node) const noexcept;
};

// Every request of a ready-made batch. Strict mode (1): a request without a
// responsible node is chord error 1; otherwise it is skipped.
[[nodiscard]] error_code group_carrier_requests_by_node(const carrier_batch& batch, grouped_requests& g, int mode);

// One request; always strict. `expected_total` only sizes a new group.
[[nodiscard]] error_code group_requests_by_node(const std::string& name, const chord_carrier_request& request,
                                                grouped_requests& g, std::size_t expected_total);

// One carrier request per batch entry (index = the entry's position; flag 4
// added for "has tag"). Kinds 28 to 32: that entry gets 0xf3000011 and chord
// error 6 is returned. A refused entry has its code already; strict mode
// returns its error.
[[nodiscard]] error_code group_named_requests_by_node(client::batch_entry* entries, std::size_t count,
                                                      std::uint16_t flags, grouped_requests& g, int mode);

// Every request of every group gets flag 0x40 and a copy of the context.
void apply_request_context(grouped_requests& g, const request_context& context);

// Fisher-Yates with the handle's generator x <- x * 214013 + 2531011 (mod
// 2^64), rejecting draws that would bias the modulo.
void shuffle_node_addresses(std::vector<node_address>& addresses, std::uint64_t& state);

} // namespace zdr::chord

namespace zdr::client {

// What a grouped run does with a node's answers.
class batch_policy {
public:
    virtual ~batch_policy() = default;
    // One node's replies (as many as its batch has names), on the thread that
    // received them. The error ends that node's batch.
    [[nodiscard]] virtual error_code consume(const chord::node_request_group& group,
                                             const chord::carrier_replies& replies,
                                             const std::shared_ptr<const zdr::buffer>& reply_buffer) = 0;
    // The operation entries whose result codes a failure is written into
    // (empty: none).
    [[nodiscard]] virtual std::span<batch_entry> entries() noexcept { return {}; }
};

// The batch entry decoder over the operation's entries.
class update_results_batch_policy final : public batch_policy {
public:
    update_results_batch_policy(node_trace* trace, util::objects_tracker* tracker, batch_entry* entries,
                                std::size_t count) noexcept
        : trace_{trace}, tracker_{tracker}, entries_{entries}, count_{count}
    {}
    [[nodiscard]] error_code consume(const chord::node_request_group& group, const chord::carrier_replies& replies,
                                     const std::shared_ptr<const zdr::buffer>& reply_buffer) override;
    [[nodiscard]] std::span<batch_entry> entries() noexcept override { return {entries_, count_}; }

private:
    node_trace* trace_;
    util::objects_tracker* tracker_;
    batch_entry* entries_;
    std::size_t count_;
};

// Traces each reply and stops at the first failed result.
class only_check_error_batch_policy final : public batch_policy {
public:
    explicit only_check_error_batch_policy(node_trace* trace) noexcept : trace_{trace} {}
    [[nodiscard]] error_code consume(const chord::node_request_group& group, const chord::carrier_replies& replies,
                                     const std::shared_ptr<const zdr::buffer>& reply_buffer) override;

private:
    node_trace* trace_;
};

inline constexpr const char* grouped_requests_context = "grouped requests on ring";

// Runs a grouped operation (see the file comment). Success when the snapshot
// has no node: nothing is sent.
[[nodiscard]] error_code run_grouped_query(handle& h, chord::grouped_requests& g, batch_policy& policy);

// Batch entry operations end to end: the entries are grouped strictly (or
// leniently) on a fresh ring snapshot and run with the batch entry decoder.
// Grouping errors are returned with the local origin, run errors with the
// remote one.
[[nodiscard]] zdr_error_t run_batch(handle& h, std::span<batch_entry> entries,
                                    std::uint16_t flags = chord::flag_grouped, int mode = chord::strict_grouping);

} // namespace zdr::client
