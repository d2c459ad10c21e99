// zdr::chord::chord_carrier_reply: the reply to one carried request.
#pragma once

#include <cstdint>

#include "zdr/chord/node_info.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/serialization/uuid.hpp"

namespace zdr::chord {

struct chord_carrier_reply {
    node_info node; // the node that answered
    zdr::uuid uuid{};
    std::uint64_t index = 0; // internal client id: position of the answered request in its batch
    zdr::protocol::result result;
};

// Field-by-field equality of results: the content by its bytes.
[[nodiscard]] bool same_result(const zdr::protocol::result& a, const zdr::protocol::result& b) noexcept;

inline bool operator==(const chord_carrier_reply& a, const chord_carrier_reply& b) noexcept
{
    return a.node == b.node && a.uuid == b.uuid && a.index == b.index && same_result(a.result, b.result);
}

} // namespace zdr::chord
