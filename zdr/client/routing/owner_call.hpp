// The synchronous call to the node that owns one entry: make sure the handle
// is connected, find the owner, send one carrier request around request 2
// (the entry metadata request), check the answer and try again, up to three
// attempts, when the node redirects with an arc, says "wrong peer" or cannot
// be reached. The attempts are those of the common single-entry loop
// (run_request_attempts, routing/attempts.hpp) with the caller's lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/entry_metadata.hpp"
#include "zdr/serialization/gather_list.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

// What the caller packs for one call.
struct owner_call_arguments {
    zdr::id entry{};                // routing id: the entry's identifier
    std::uint16_t flags = 0;        // bit 0: any node may serve the request
    zdr::uuid stamp{};              // all zero outside a transaction
    std::vector<std::uint8_t> body; // the entry's name with its terminating zero byte
};

// An error of one of the library's categories; `payload` keeps the buffer
// the answer's byte views point into.
struct owner_call_outcome {
    boost::system::error_code error;
    std::shared_ptr<const zdr::buffer> payload;
};

// Fills `out` with the owner of `entry`; `skip_cache` asks the cluster
// instead of the arc table.
using owner_lookup = std::function<boost::system::error_code(handle& h, const zdr::id& entry, std::uint16_t flags,
                                                             bool skip_cache, chord::node_info& out)>;

// The owner as the handle's ring knows it, under the cluster state's lock.
[[nodiscard]] boost::system::error_code find_owner_locked(handle& h, const zdr::id& entry, std::uint16_t flags,
                                                          bool skip_cache, chord::node_info& out);

[[nodiscard]] owner_call_outcome call_owner_with_attempts(handle& h, const owner_lookup& lookup, const zdr::id& entry,
                                                          const zdr::uuid& stamp, std::uint16_t flags,
                                                          serialization::byte_span body, chord::chord_message& answer);

// call_owner_with_attempts with find_owner_locked as the lookup.
[[nodiscard]] owner_call_outcome call_owner(handle& h, const owner_call_arguments& args, chord::chord_message& answer);

// Where run_entry_request leaves an accepted reply.
struct entry_request_record {
    zdr::uuid header{};
    kernel::entry_metadata metadata;
};

// 0xc200001c for an invalid handle; with no arcs, 0xd200001b when no
// connection target is known, else the reconnect's failure. Then the call:
// its failure with the local origin; a carrier reply's error with the remote
// origin; no content 0xa3000031; content decoded into `record.metadata` (the
// reader's code with the local origin). Any other answer empties the cluster
// state and gives the unexpected-reply code.
[[nodiscard]] zdr_error_t run_entry_request(handle& h, entry_request_record& record, const owner_call_arguments& args);

} // namespace zdr::client
