// Client transactions: writes that succeed or fail together.
//
// A transaction starts from a token built with a transaction identifier
// (build_transaction_token with with_timestamp). Every transactional request
// goes to the key's owner on the token's ring snapshot, carries the
// identifier (flag 0x20) and, when the node accepts it, records the entry it
// touched. At the end the recorded entries are committed, one state request
// per entry grouped per node:
//
//   one entry        commit in one step (state code 4)
//   several entries  precommit (1), then commit (2)
//   a failure        rollback (3) of everything recorded
//
// State request payload: u16 8, u8 0, the entry name with its zero byte as a
// byte run, the state code (u8); payload kind 5.
//
// Only requests whose payload kind has bit 1 (value 2) clear are recorded:
// entry reads (kind 2) never are.
//
// Threads: a transaction belongs to the thread that built it; its
// transactional requests may complete on several threads, so the entry map
// and the keep-alive list each have their own fair queuing mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/chord/messages.hpp"
#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/trace.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

enum class transaction_state : std::uint8_t {
    open = 0,
    precommitted = 1,
    committed = 2,
    rolled_back = 3,
    committed_direct = 4,
    failed = 5,
};

// The hash of the transaction's entry map.
struct transaction_id_hash {
    [[nodiscard]] std::size_t operator()(const zdr::id& v) const noexcept
    {
        return static_cast<std::size_t>(v.words[0] ^ (v.words[1] + 0x9e3779b9ull) ^ (v.words[2] + 0x13c6ef372ull) ^
                                        (v.words[3] + 0x1daa66d2bull));
    }
};

using transaction_entries = std::unordered_map<zdr::id, std::string, transaction_id_hash>;

// One state request per entry (in the map's order, index = position), grouped
// on the token's snapshot and sent as one batch per node; a node's failed
// result fails the whole (logged "cannot set transaction state: error {}").
[[nodiscard]] zdr_error_t set_transaction_state(handle& h, const transaction_token& token,
                                                const transaction_entries& entries, std::uint8_t state);

[[nodiscard]] zdr_error_t send_transaction_state(handle& h, const transaction_token& token,
                                                 const chord::carrier_batch& batch);

class transaction {
public:
    transaction(handle& h, transaction_token token);
    ~transaction();
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    // Ends the transaction by the caller's status: a failure (severity bits)
    // rolls back and is returned; otherwise the recorded entries are
    // committed. An informational status (no severity) commits and is
    // returned when the commit succeeds. An empty entry map returns the status
    // and sends nothing.
    [[nodiscard]] zdr_error_t precommit(zdr_error_t status);
    // Rolls back when still open or precommitted (its result is dropped).
    void destroy();

    // Records (key -> name) unless the payload kind has bit 1 set; the first
    // name of a key stays.
    void record_entry(const std::string& name, const chord::chord_carrier_request& request);
    // Records an entry a node reports changed for the transaction (routed by
    // the id of its name); the first record of a name stays.
    void record_participant(const std::string& name);
    void keep_alive(std::shared_ptr<zdr::buffer> payload);

    // An entry read (code 2, payload kind 2) of the transaction: index = the
    // request counter (then incremented), the token's identifier, `flags`.
    [[nodiscard]] std::pair<chord::chord_carrier_request, error_code> make_entry_request(const named_id& entry,
                                                                                         std::uint16_t flags);

    [[nodiscard]] handle& owner() const noexcept { return *handle_; }
    [[nodiscard]] const transaction_token& token() const noexcept { return token_; }
    [[nodiscard]] transaction_state state() const noexcept { return state_; }
    // A copy of the entry map.
    [[nodiscard]] transaction_entries entries() const;

private:
    [[nodiscard]] zdr_error_t rollback();

    handle* handle_;
    transaction_token token_;
    std::uint64_t counter_ = 0;
    transaction_state state_ = transaction_state::open;
    transaction_entries entries_;
    mutable tbb::queuing_mutex entries_lock_;
    std::vector<std::shared_ptr<zdr::buffer>> keep_alive_;
    tbb::queuing_mutex keep_alive_lock_;
    bool destroyed_ = false;
};

} // namespace zdr::client

namespace zdr::chord::ring {

// Sends a request of the transaction to the routing key's owner on the
// token's snapshot, synchronously, and records the entry when the node
// accepted it. 0xb200001a when the transaction is no longer open; 0xd2000012
// when the key has no owner on the snapshot.
//
// Plain variant: the reply carries no content (0xa3000031 when it does).
[[nodiscard]] zdr_error_t send_transactional_request(client::transaction& tx, const std::string& name,
                                                     chord_carrier_request request, zdr::uuid& reply_uuid);

// Content variant: the reply's content is an entry information record (an
// owned copy of its bytes, a number and the entry type byte).
struct entry_info_reply {
    zdr::uuid uuid{};
    zdr::buffer content;
    std::uint64_t value = 0;
    std::uint8_t type = 0;
};

[[nodiscard]] zdr_error_t send_transactional_request_with_content(client::transaction& tx, const std::string& name,
                                                                  chord_carrier_request request,
                                                                  entry_info_reply& reply);

} // namespace zdr::chord::ring
