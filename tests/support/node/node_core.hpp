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
//   carrier request(s)    a carrier reply per request: operation 23 returns
//                         the parameter named by its kind byte (2 replication
//                         factor, 3 buffer maximum size, 5 profiling) in the
//                         result's value; echo_operation returns the payload
//                         after its 3-byte header as content; other
//                         operations chord error 6. A request whose routing
//                         id this node is not responsible for is answered
//                         with the node's arc (the client's ring is stale).
//   anything else         a result with chord error 6
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zdr/chord/messages.hpp"

namespace zdr::test::node {

// An operation only the double knows: echoes its payload.
inline constexpr std::uint16_t echo_operation = 0xEC40;

struct node_parameters {
    std::uint64_t replication_factor = 1;
    std::uint64_t buffer_max_size = 268435456;
    std::uint64_t profiling = 0;
};

// True when `key` lies in (from, to], wrapping past zero; every key when
// from == to.
[[nodiscard]] bool in_arc(const zdr::id& from, const zdr::id& to, const zdr::id& key) noexcept;

class node_core {
public:
    // `ring`: every node's arc, shared by the nodes of one process.
    node_core(chord::arc self, std::shared_ptr<const std::vector<chord::arc>> ring, std::string config_json,
              node_parameters parameters);

    // The answer to one request. Byte fields of the answer may point into the
    // request and into the core (the configuration text).
    [[nodiscard]] chord::chord_message handle(const chord::chord_message& request);

    [[nodiscard]] const chord::arc& self() const noexcept { return self_; }
    [[nodiscard]] std::string name() const;
    void set_parameters(const node_parameters& p);
    [[nodiscard]] std::uint64_t requests_handled() const noexcept { return handled_.load(); }

private:
    [[nodiscard]] chord::chord_carrier_reply carry(const chord::chord_carrier_request& request);
    [[nodiscard]] chord::arc successor_of(const zdr::id& key) const;

    const chord::arc self_;
    const std::shared_ptr<const std::vector<chord::arc>> ring_;
    const std::string config_;
    mutable std::mutex lock_;
    node_parameters parameters_;
    std::atomic<std::uint32_t> counter_{0};
    std::atomic<std::uint64_t> handled_{0};
};

} // namespace zdr::test::node
