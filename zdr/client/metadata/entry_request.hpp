// One request about one entry whose payload the caller encoded once, sent to
// the node that owns the entry with up to three attempts; used by the integer
// entries and the table operations. It runs the common single-entry loop
// (run_entry_attempts, attempts.hpp, with the responsible-node chooser): an
// invalid handle gives 0xc200001c, a handle without a ring reconnects first,
// a write (`idempotent` false) is never sent twice once it may have reached a
// node. Results: a failure before any node answered, with the local origin;
// the node's own error, with the remote origin; otherwise what `consume`
// makes of the carrier reply's result.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

struct entry_request {
    std::span<const std::uint8_t> payload; // u16 operation, u8 format, body
    std::uint64_t payload_kind = 0;
    std::uint16_t flags = 0; // 0x40 is added when the handle has a request context
    bool idempotent = true;
};

using entry_result_consumer = std::function<zdr_error_t(const protocol::result&)>;

// Success without content; content gives 0xa3000031 (as expect_no_content).
[[nodiscard]] zdr_error_t expect_empty_result(const protocol::result& r);

[[nodiscard]] zdr_error_t run_single_entry_request(handle* h, const named_id& entry, const entry_request& r,
                                                   const entry_result_consumer& consume);

} // namespace zdr::client
