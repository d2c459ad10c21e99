// A node double's core alone (a ring of one node, which owns every key),
// driven in-process with carrier requests whose payloads the tests write
// byte by byte.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "tests/support/hex_bytes.hpp"
#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_core.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test {

using bytes = std::vector<std::uint8_t>;

inline bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// A byte run: varint length, then the bytes.
inline bytes run(std::string_view s)
{
    node::body_writer w;
    w.byte_run(s);
    return std::move(w.bytes);
}

// A name sent with its terminating zero byte.
inline bytes zname(std::string_view s) { return run(std::string(s) + '\0'); }

inline bytes varint(std::uint64_t v)
{
    node::body_writer w;
    w.varint(v);
    return std::move(w.bytes);
}

inline bytes u8(std::uint8_t v) { return {v}; }
// The double's bits, little-endian.
inline bytes f64(double d) { return le64(std::bit_cast<std::uint64_t>(d)); }
// A signed value as the wire's varint of its two's complement bits.
inline bytes svarint(std::int64_t v) { return varint(static_cast<std::uint64_t>(v)); }

// Expiry (0, 0).
inline const bytes no_expiry = {0x00, 0x00};

// The result of one carrier request, its content copied.
struct answer {
    boost::system::error_code error;
    bytes content;
    std::int64_t value = 0;
    std::uint64_t index = 0;
    bool carrier_reply = false;
};

class single_node {
public:
    single_node()
    {
        chord::node_info self{zdr::id{{1, 2, 3, 4}},
                              chord::tcp_endpoint{boost::asio::ip::make_address("127.0.0.1"), 2836}};
        const chord::arc arc{self, self, self};
        core = std::make_unique<node::node_core>(arc, std::make_shared<const std::vector<chord::arc>>(1, arc), "{}",
                                                 node::node_parameters{});
    }

    // Sends the payload (code, format, body) routed by `routing`.
    answer send(std::uint16_t code, const bytes& body, const zdr::id& routing, const zdr::uuid& txn = {},
                std::uint8_t format = 0, std::uint64_t index = 0)
    {
        const bytes payload = node::make_payload(code, format, body);
        chord::chord_carrier_request request;
        request.id = routing;
        request.index = index;
        request.uuid = txn;
        request.flags = chord_flags;
        request.count = 1;
        request.payload_kind = node::layout_payload_kind(code).value_or(0);
        request.payload = zdr::slice{payload.data(), payload.size()};
        node::answer_storage storage;
        storage.takes_pieces = takes_pieces;
        const chord::chord_message reply = core->handle(request, storage);
        answer a;
        if (const auto* r = std::get_if<chord::chord_carrier_reply>(&reply)) {
            a.carrier_reply = true;
            a.error = r->result.error;
            a.content.assign(r->result.content.data(), r->result.content.data() + r->result.content.size());
            // A content given in pieces: the empty run at the pieces' key.
            for (const node::field_pieces& p : storage.pieced)
                if (r->result.content.empty() && p.key == r->result.content.data())
                    for (const node::byte_view part : p.parts)
                        a.content.insert(a.content.end(), part.begin(), part.end());
            a.value = r->result.value;
            a.index = r->index;
        }
        return a;
    }

    // Routed by the id of `name`.
    answer on(std::string_view name, std::uint16_t code, const bytes& body, const zdr::uuid& txn = {})
    {
        return send(code, body, zdr::id_of_name(name), txn);
    }

    [[nodiscard]] node::entry_store& entries() { return core->state<node::entry_store>(); }

    std::unique_ptr<node::node_core> core;
    // Whether the answers may give their contents in pieces, as they do to
    // the node's server, which sends them from where they lie.
    bool takes_pieces = false;
    // The flags of the requests sent: a lone write-through request, as a
    // single-entry call sends it.
    std::uint16_t chord_flags = 0x10;
};

inline zdr::uuid make_txn(std::uint32_t counter)
{
    zdr::uuid u;
    u.first = 1700000000;
    u.second = 5;
    u.node_id = zdr::id{{1, 2, 3, 4}};
    u.counter = counter;
    return u;
}

inline boost::system::error_code kernel(zdr::kernel::error e) { return make_error_code(e); }

} // namespace zdr::test
