// Single-entry blob requests: read, create, create-or-replace and remove one
// blob entry, each sent to the entry's node through the attempt loop
// (attempts.hpp) on the calling thread.
//
//   operation     request  carrier flags  payload kind  node
//   blob_get         1     0 (2 replica)       6        responsible (or replica)
//   blob_put        30         16              5        responsible
//   blob_update     31          0              5        responsible
//   blob_remove     12          0              1        responsible
//
// Names go on the wire with their terminating zero byte; the routing key is
// the identifier of the name (Skein-256 of the name and the zero byte).
//
// Results: 0xc200001c for an invalid handle (put, update and remove check it
// before anything else, get in its connection step); the connection step's
// code when the handle cannot reconnect; the attempt loop's last error with
// the local origin; a reply that is not a single carrier reply resets the
// handle's cluster state and gives the unexpected-reply code; the node's own
// error with the remote origin. blob_update answers 0xb0000032 (a success)
// when it created the entry. A put whose reply carries content is
// 0xa3000031.
//
// Content of a read: empty content is a null pointer and size 0 and registers
// nothing. Otherwise the content stays in the reply's buffer, registered in
// the handle's objects tracker under its own address ("associated buffer")
// until the caller releases it with h.tracker().untrack(pointer). A content
// is expanded only when the node marked it compressed (a profile entry with
// code `compressed_content_mark`): then it carries the header of
// util::payload_view (magic 0x4242, size, one LZ4 block), whose claimed size
// is bounded by the network size limit and by what the block can hold before
// anything is allocated. An unmarked content is handed over byte for byte,
// whatever its first bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/protocol/result.hpp"

namespace zdr::client {

// The profile entry (code, number 1) by which a node marks a reply content
// compressed behind the payload-view header.
inline constexpr std::uint8_t compressed_content_mark = 0xC7;

struct blob_content {
    zdr_error_t code = zdr_e_ok;
    const std::uint8_t* data = nullptr; // tracked under this address when not null
    std::size_t size = 0;
};

// Reads the whole content of the blob `alias` (without its zero byte).
[[nodiscard]] blob_content blob_get(handle& h, std::string_view alias, std::uint64_t parameter1 = 0,
                                    std::uint64_t parameter2 = 0);
// Creates the entry; an existing one is kernel error 2 (0xb1000009).
[[nodiscard]] zdr_error_t blob_put(handle& h, std::string_view alias, std::string_view content,
                                   expiry_time expiry = {});
// Creates or replaces: 0 when it replaced, 0xb0000032 when it created.
[[nodiscard]] zdr_error_t blob_update(handle& h, std::string_view alias, std::string_view content,
                                      expiry_time expiry = {});
// Removes the blob; an absent entry is 0xb1000008, another type 0xb1000022.
[[nodiscard]] zdr_error_t blob_remove(handle& h, std::string_view alias);

// Reads from a replica first (off when the handle is made); with a
// replication factor above 1 a failed replica read asks the responsible node.
void set_replica_read(handle& h, bool on);

// The content of a read reply as handed to the caller: expanded when the node
// marked it compressed, else `content` itself. `owner` receives the buffer the
// result lies in when it is not the reply's. The size limit bounds an
// expanded size.
struct decoded_content {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const zdr::buffer> owner;
};
[[nodiscard]] decoded_content decode_blob_content(const protocol::result& result, std::size_t size_limit);

} // namespace zdr::client
