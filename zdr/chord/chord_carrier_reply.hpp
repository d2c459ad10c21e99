// zdr::chord::chord_carrier_reply: the reply to one carried request.
//
// Minimal form: the fields the reply decoders of the wire layer read (the
// echoed position of the request in its batch and the node's result record).
// The ring layer completes it with the answering node's description.
#pragma once

#include <cstdint>

#include "zdr/protocol/result.hpp"
#include "zdr/serialization/uuid.hpp"

namespace zdr::chord {

struct chord_carrier_reply {
    zdr::uuid uuid{};
    std::uint64_t index = 0; // internal client id: position of the answered request in its batch
    zdr::protocol::result result;
};

} // namespace zdr::chord
