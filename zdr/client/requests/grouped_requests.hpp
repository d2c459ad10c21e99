// Grouped ring requests of the client's entry operations (batch entries,
// tags, transaction states): the grouping routines that place requests on the
// ring snapshot of a transaction token (never the handle's current ring), and
// the reply policies these operations run the batched node requests with
// (node_batches.hpp).
//
// Each node receives its batch as one vector of carrier requests and must
// answer with one vector of carrier replies, one per request, in the same
// order, each echoing its request's index. A batch may hold writes: it is
// never written twice to a node that may have applied it.
//
// What a node's replies turn into is the policy's business: the batch entry
// decoder (update_results_batch_policy), a check of every result's error
// (only_check_error_batch_policy), or the tag policies (tables/tags.hpp). A policy
// may be handed replies of several nodes at once, from several threads; a
// failure of a node is written into the result codes of that node's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zdr/chord/carrier_batch.hpp"
#include "zdr/chord/messages.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/errors.hpp"

namespace zdr::chord {

inline constexpr int strict_grouping = 1;
inline constexpr int lenient_grouping = 0;

} // namespace zdr::chord

namespace zdr::client {

using routing::grouping_record;

// A grouping record over the token's ring snapshot, its requests in the
// token's transaction; the payload buffers the requests point into.
[[nodiscard]] std::shared_ptr<grouping_record>
make_grouping_record(const transaction_token& token, std::vector<std::shared_ptr<zdr::buffer>> payloads = {});

// Every request of a ready-made batch. Strict mode (1): a request without a
// responsible node is chord error 1; otherwise it is skipped.
[[nodiscard]] error_code group_carrier_requests_by_node(const chord::carrier_batch& batch, grouping_record& g,
                                                        int mode);

// One request; always strict. `expected_total` only sizes a new group.
[[nodiscard]] error_code group_requests_by_node(const std::string& name, const chord::chord_carrier_request& request,
                                                grouping_record& g, std::size_t expected_total);

// One carrier request per batch entry (index = the entry's position; flag 4
// added for "has tag"). Kinds 28 to 32: that entry gets 0xf3000011 and chord
// error 6 is returned. A refused entry has its code already; strict mode
// returns its error.
[[nodiscard]] error_code group_named_requests_by_node(batch_entry* entries, std::size_t count, std::uint16_t flags,
                                                      grouping_record& g, int mode);

// What a grouped entry operation does with a node's answers.
class batch_policy {
public:
    virtual ~batch_policy() = default;
    // One node's replies (as many as its batch has names), on the thread that
    // received them. The error ends that node's batch.
    [[nodiscard]] virtual error_code consume(const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                                             const std::shared_ptr<const zdr::buffer>& reply_buffer) = 0;
    // The operation entries whose result codes a failure is written into
    // (empty: none).
    [[nodiscard]] virtual std::span<batch_entry> entries() noexcept { return {}; }
};

// The policy of the batched run over a batch_policy: its batches may hold
// writes (never repeated), and a node's failure is written into the entries
// of that node's requests.
struct entry_batch_policy {
    using state_type = batch_policy;
    static constexpr bool idempotent = false;

    static error_code consume(batch_policy& p, const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                              const std::shared_ptr<const zdr::buffer>& reply_buffer)
    {
        return p.consume(batch, replies, reply_buffer);
    }
    static void fail(batch_policy& p, const chord::carrier_batch& batch, zdr_error_t code) noexcept;
};

// entry_batch_policy for batches that only read: such a request written to
// a node once more does no harm, so a batch of them may run as the calling
// thread's round (run_node_request_batch_itself).
struct entry_read_batch_policy : entry_batch_policy {
    static constexpr bool idempotent = true;
};

// The batch entry decoder over the operation's entries.
class update_results_batch_policy final : public batch_policy {
public:
    update_results_batch_policy(node_trace* trace, util::objects_tracker* tracker, batch_entry* entries,
                                std::size_t count) noexcept
        : trace_{trace}, tracker_{tracker}, entries_{entries}, count_{count}
    {}
    [[nodiscard]] error_code consume(const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                                     const std::shared_ptr<const zdr::buffer>& reply_buffer) override;
    [[nodiscard]] std::span<batch_entry> entries() noexcept override { return {entries_, count_}; }

private:
    node_trace* trace_;
    util::objects_tracker* tracker_;
    batch_entry* entries_;
    std::size_t count_;
};

// Traces each reply and stops at the first failed result; a reply that does
// not echo its request's index is chord error 4.
class only_check_error_batch_policy final : public batch_policy {
public:
    explicit only_check_error_batch_policy(node_trace* trace) noexcept : trace_{trace} {}
    [[nodiscard]] error_code consume(const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                                     const std::shared_ptr<const zdr::buffer>& reply_buffer) override;

private:
    node_trace* trace_;
};

// Batch entry operations end to end: the entries are grouped strictly (or
// leniently) on a fresh ring snapshot and run with the batch entry decoder.
// Grouping errors are returned with the local origin, run errors with the
// remote one.
[[nodiscard]] zdr_error_t run_batch(handle& h, std::span<batch_entry> entries,
                                    std::uint16_t flags = chord::flag_grouped, int mode = chord::strict_grouping);

// At most this many entries, each a plain read (get_blob, get_integer,
// get_double, get_string, get_timestamp, get_entry_type, get_value): their
// replies are small enough that the calling thread writes and reads them
// faster than loop threads hand them over.
inline constexpr std::size_t calling_thread_read_entries = 64;

// run_batch, as the calling thread's round when the entries are at most
// calling_thread_read_entries plain reads (the same results and errors);
// any other batch goes as run_batch's.
[[nodiscard]] zdr_error_t run_read_batch(handle& h, std::span<batch_entry> entries,
                                         std::uint16_t flags = chord::flag_grouped, int mode = chord::strict_grouping);

} // namespace zdr::client
