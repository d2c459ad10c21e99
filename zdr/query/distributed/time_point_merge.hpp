// Merging the time-point lists of one batched operation's entry replies.
//
// A table operation that collects a table's time points sends one batched
// carrier request per node; every entry of the batch answers with a list:
//
//   count   LEB128 varint (at most 10 bytes)    number of time points n
//   items   n x 16 bytes little-endian          seconds (int64), nanoseconds
//   (int64)
//   ...     anything after the items is ignored
//
// The per-node completions (on the calling thread or on event-loop threads)
// merge their lists into one accumulator, kept in ascending order with
// duplicates. Decoding and sorting happen outside the lock; only the append
// and the in-place merge are under it.
#pragma once

#include <span>
#include <vector>

#include <boost/system/error_code.hpp>
#include <oneapi/tbb/queuing_mutex.h>

#include "zdr/chord/chord_carrier_reply.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::client {
class node_trace;
} // namespace zdr::client

namespace zdr::query {

struct time_point_accumulator {
    client::node_trace* trace = nullptr; // not owned; may be null
    tbb::queuing_mutex lock;
    std::vector<zdr::timespec> time_points; // ascending, duplicates kept; guarded by `lock`
};

// Decodes one entry's list; a truncated count or items (including a count
// whose items could not fit in any input) is serialization error 2.
[[nodiscard]] boost::system::error_code decode_time_points(std::span<const std::uint8_t> payload,
                                                           std::vector<zdr::timespec>& out);

// For each entry reply in order: records the answering node in the trace;
// returns the entry's error status at once; decodes its list and merges it
// (stable: of equal time points, those already held come first). A list
// that does not decode is logged ("could not deserialize entry: {}") and
// fails the operation with its serialization error: a silently skipped
// entry would hand the caller an incomplete list as if it were whole. Lists
// merged before a failure stay in the accumulator.
[[nodiscard]] boost::system::error_code merge_entry_time_points(time_point_accumulator& accumulator,
                                                                std::span<const chord::chord_carrier_reply> replies);

} // namespace zdr::query
