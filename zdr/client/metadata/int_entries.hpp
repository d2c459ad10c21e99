// Integer entries: a cluster entry holding one signed 64-bit value under a
// name. Read it, create it with a value, add to it atomically; each is one
// request to the node that owns the entry, with up to three attempts while
// the node cannot be reached or the ring has moved.
//
//   operation       request                  flags  payload (after u16 kind, u8 0)
//   int_entry_get   entry read, kind 1       0      name, varint 0, varint 0, type 1
//   int_entry_put   kind 70                  16     name, value, expiry
//   int_entry_add   kind 72                  0      name, addend, expiry (0 s, -1 ns)
//
// A name is a varint length counting its terminating zero byte, then the
// name's bytes and that zero byte; a value is 8 bytes little-endian; an
// expiry two varints (the 64-bit patterns of seconds and nanoseconds).
// Bit 0x40 joins the flags, and the handle's request context travels, when
// that context is not empty.
//
// Results: 0xc200001c for an invalid handle (nothing sent); the connection
// check's failure; a failure before the node answered with its local-origin
// code; the node's own error with its remote-origin code (0xb1000008 read or
// add of an absent entry, 0xb1000009 put of an existing one); 0xa3000031 for
// a put or an add without destination answered with content; for an answer
// of another kind the handle's cluster state is reset and the answer's code
// returned.
//
// A put or an add is never sent a second time once its frame may have
// reached a node (a lost reply, a time-out): repeating an addition would
// apply it twice, so that failure is returned instead. Attempts follow only
// failures that show the request was not carried out.
#pragma once

#include <cstdint>
#include <optional>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::client {

class handle;

// Stores the entry's value in `value` on success (left unchanged otherwise).
[[nodiscard]] zdr_error_t int_entry_get(handle* h, const named_id& entry, std::int64_t& value);
// Creates the entry with the value.
[[nodiscard]] zdr_error_t int_entry_put(handle* h, const named_id& entry, std::int64_t value,
                                        zdr::timespec expiry = {});
// Adds `addend`; with `result` given, stores the value right after this
// addition.
[[nodiscard]] zdr_error_t int_entry_add(handle* h, const named_id& entry, std::int64_t addend,
                                        std::int64_t* result = nullptr);

} // namespace zdr::client
