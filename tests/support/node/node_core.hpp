// The node double's core: takes a decoded chord message and returns the
// node's answer, without any network. Usable in-process.
//
// Answers:
//   ping                  the node's arc
//   timestamp             a uuid: seconds and nanoseconds of the system
//                         clock, the node's id, a counter
//   config                a result whose content is the node's configuration
//                         (JSON text)
//   get_successor_of      the arc of the node responsible for the id
//   carrier request(s)    a carrier reply per request, made by the handler
//                         registered for the payload's operation code (see
//                         `operation_registrar`); an operation without a
//                         handler gets chord error 6. A request whose routing
//                         id this node is not responsible for is answered
//                         with the node's arc (the client's ring is stale).
//
// The requests of one batched message take effect in its order; those
// whose operations register a preparation (the batch pushes) are first
// decoded and checked side by side on a few helper threads.
//
// Operations live in files of their own (ops_*.cpp), each registering its
// handlers at start-up and keeping its per-node storage as a node state
// (`node_core::state<T>()`); each file's head lists its operations and their
// layouts. Bodies are read with body_codec.hpp. The node's entries (with
// transaction staging) are `state<entry_store>()`, its tables
// `state<table_store>()`. An operation code no file registers is answered
// with a result carrying chord error 6.
//
// For tests: the carrier requests handled per operation code
// (`operation_count`), the batched messages that carried them
// (`batch_count`), and those refused because the node does not own their
// routing key (`refused_requests`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "tests/support/node/node_wire.hpp"
#include "zdr/chord/messages.hpp"

namespace zdr::test::node {

// An operation only the double knows: echoes its payload.
inline constexpr std::uint16_t echo_operation = 0xEC40;

struct node_parameters {
    std::uint64_t replication_factor = 1;
    std::uint64_t buffer_max_size = 268435456;
    std::uint64_t profiling = 0;
    // False: batch pushes are decoded and checked whole, then acknowledged
    // without storing their rows (a client's own speed, without the cost of
    // the double's storage).
    bool keep_pushed_rows = true;
};

// The operation code a carrier request's payload begins with (little
// endian, before its flag byte); 0 when the payload is too short for both.
[[nodiscard]] std::uint16_t operation_of(const chord::chord_carrier_request& request) noexcept;

// True when `key` lies in (from, to], wrapping past zero; every key when
// from == to.
[[nodiscard]] bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept;

class node_core;

// Bytes an answer points into, kept until the answer has been written.
struct answer_storage : std::deque<std::vector<std::uint8_t>> {
    using kept_bytes = std::deque<std::vector<std::uint8_t>>;
    // True when the answer's writer takes a content in pieces (the server
    // does: a large read is sent from where its values lie); otherwise a
    // content given in pieces is joined into one run.
    bool takes_pieces = false;
    std::deque<field_pieces> pieced;
    // What the pieces point into, held until the answer is written.
    std::vector<std::shared_ptr<const void>> held;

    void clear()
    {
        kept_bytes::clear();
        pieced.clear();
        held.clear();
    }
};

// One carrier request handed to an operation's handler.
struct operation_call {
    node_core& node;
    const chord::chord_carrier_request& request;
    std::uint16_t operation = 0;
    std::uint8_t format = 0;
    std::span<const std::uint8_t> body; // the payload after code and format
    chord::chord_carrier_reply& reply;  // node, uuid, index and node text preset
    answer_storage& storage;
    // The user the connection authenticated as in its handshake; empty for
    // a connection without one (the cluster's own, never restricted).
    std::string_view user{};

    // Keeps `b` until the answer is written; a slice of it for the reply.
    zdr::slice keep(std::vector<std::uint8_t> b)
    {
        storage.push_back(std::move(b));
        return zdr::slice{storage.back().data(), storage.back().size()};
    }
};

using operation_handler = std::function<void(operation_call&)>;

// The part of an operation that reads and checks one request without the
// node's state (decoding, checks, laying out what it will store): it runs
// for the requests of one batched message side by side, on helper threads,
// and returns the step that finishes the request, which the node runs in
// the batch's order as it would the handler. It may read the node's
// parameters and nothing else of the node.
using operation_preparer = std::function<operation_handler(node_core& node, const chord::chord_carrier_request& request,
                                                           std::uint8_t format, std::span<const std::uint8_t> body)>;

// Registers the handler of an operation code for every node of the process;
// a namespace-scope registrar in an ops_*.cpp file does it at start-up. With
// `prepare`, a batch of two or more such requests is prepared side by side
// (a single request runs `handler`, which must answer the same).
struct operation_registrar {
    operation_registrar(std::uint16_t operation, operation_handler handler);
    operation_registrar(std::uint16_t operation, operation_handler handler, operation_preparer prepare);
};

// The payload kind that an operation's request writer fixes (none for an
// operation whose layout leaves it open). Requests of another kind are
// refused as an invalid header.
[[nodiscard]] std::optional<std::uint64_t> layout_payload_kind(std::uint16_t operation) noexcept;

class node_core {
public:
    // `ring`: every node's arc, shared by the nodes of one process.
    node_core(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json,
              node_parameters parameters);
    ~node_core();
    node_core(const node_core&) = delete;
    node_core& operator=(const node_core&) = delete;

    // The answer to one request. Byte fields of the answer may point into the
    // request and into the core (the configuration text).
    [[nodiscard]] chord::chord_message handle(const chord::chord_message& request);
    // The single-argument form keeps the answer's bytes in the core: one caller
    // at a time. The two-argument form keeps them in `storage`. `user` is
    // the connection's authenticated user: its operations are checked
    // against the user's privileges (access_rules.hpp).
    [[nodiscard]] chord::chord_message handle(const chord::chord_message& request, answer_storage& storage,
                                              std::string_view user = {});

    // The node's storage of one kind (entries, tables, ...), made on first
    // use with T's default constructor; T guards itself against concurrent
    // connections. The same object for the node's whole life.
    template <class T>
    [[nodiscard]] T& state()
    {
        std::lock_guard guard{states_lock_};
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // The arc of the node responsible for `key` in this node's ring.
    [[nodiscard]] chord::arc successor_of(const zdr::id& key) const;
    [[nodiscard]] const std::vector<chord::arc>& ring() const noexcept { return *ring_; }
    [[nodiscard]] bool owns(const zdr::id& key) const noexcept;
    [[nodiscard]] node_parameters parameters() const;

    [[nodiscard]] const chord::arc& self() const noexcept { return self_; }
    [[nodiscard]] std::string name() const;
    void set_parameters(const node_parameters& p);
    [[nodiscard]] std::uint64_t requests_handled() const noexcept { return handled_.load(); }
    // Timestamps (transaction identifiers) handed out since the start.
    [[nodiscard]] std::uint32_t timestamps_given() const noexcept { return counter_.load(); }

    // Carrier requests handed to the handler of `operation` (those with no
    // handler included) since the start or the last reset.
    [[nodiscard]] std::uint64_t operation_count(std::uint16_t operation) const;
    [[nodiscard]] std::map<std::uint16_t, std::uint64_t> operation_counts() const;
    // Batched messages (one request of the network) holding at least one
    // carrier request of `operation` since the start or the last reset.
    [[nodiscard]] std::uint64_t batch_count(std::uint16_t operation) const;
    void reset_operation_counts();
    // Carrier requests (or batches) answered with the node's arc because it
    // does not own their routing key.
    [[nodiscard]] std::uint64_t refused_requests() const noexcept { return refused_.load(); }
    // When the core was made.
    [[nodiscard]] std::chrono::system_clock::time_point started() const noexcept { return started_; }

private:
    // `prepared`: the request's finishing step, run in place of the handler.
    [[nodiscard]] chord::chord_carrier_reply carry(const chord::chord_carrier_request& request, answer_storage& storage,
                                                   std::string_view user, const operation_handler* prepared = nullptr);
    // The finishing steps of the batch's requests whose operations prepare
    // apart (empty ones for the others), prepared side by side; all empty
    // when fewer than two requests prepare.
    [[nodiscard]] std::vector<operation_handler> prepare_batch(const chord::carrier_requests& batch);

    const chord::arc self_;
    const std::shared_ptr<const std::vector<chord::arc>> ring_;
    const std::string config_;
    const std::string name_; // every reply carries it: formatted once
    mutable std::mutex lock_;
    node_parameters parameters_;
    std::atomic<std::uint32_t> counter_{0};
    std::atomic<std::uint64_t> handled_{0};
    std::atomic<std::uint64_t> refused_{0};
    const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    mutable std::mutex counts_lock_;
    std::map<std::uint16_t, std::uint64_t> counts_;
    std::map<std::uint16_t, std::uint64_t> batch_counts_;
    std::mutex states_lock_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    answer_storage default_storage_; // for the single-argument handle()
};

} // namespace zdr::test::node
