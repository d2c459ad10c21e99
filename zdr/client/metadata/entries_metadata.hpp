// Metadata of entries: of many names at once (one request 2 per name, grouped
// per node and batched), of one entry whose identifier is known, and the
// reduced (name bytes, type) form that FIND sorts.
//
// Request 2: code 2, byte 0, the name with its terminating zero byte as a
// string; routing id the name's identifier, client id 0, flags 0.
//
// Consume steps (one node's replies, in order, all under the state's lock): a
// success decodes the metadata record from the reply's content and appends
// it (an undecodable one logs "could not deserialize entry: {}" and fails the
// operation); "entry not found" (kernel or persistence error 1) leaves the
// entry out; any other error fails the operation. Records are appended node
// by node in the order the nodes' replies were consumed, so the result may be
// shorter than the name list and its order follows the replies.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/serialization/entry_metadata.hpp"

namespace zdr::client {

// The batch's steps over the loop of node replies (routing/reply_loop.hpp).
struct metadata_steps {
    struct state_type {
        node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<kernel::entry_metadata>* result = nullptr;
    };
    using decoded = kernel::entry_metadata;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    static std::mutex& node_lock(state_type& s) { return s.lock; }
    [[nodiscard]] static std::optional<routing::error_code> failed(state_type&, const chord::chord_carrier_reply& reply)
    {
        return pass_over_missing_entries(reply);
    }
    [[nodiscard]] static routing::error_code read(state_type&, serialization::input_span& in, decoded& out)
    {
        return serialization::read_entry_metadata(in, out);
    }
    static void merge(state_type& s, decoded& record) { s.result->push_back(std::move(record)); }
};

using get_metadata_batch_policy = reply_policy<metadata_steps>;

// The message of request 2 for a name sent with its terminating zero byte.
[[nodiscard]] client_request encode_metadata_request(std::string_view name_with_zero);

// 0 on success (the result cleared first), else the first failure: grouping
// with the local origin, the run with the remote origin.
[[nodiscard]] zdr_error_t get_entries_metadata(handle& h, const ring_snapshot& snapshot,
                                               const std::vector<std::string>& names,
                                               std::vector<kernel::entry_metadata>& result);

struct reduced_entry {
    std::vector<std::uint8_t> name;
    std::uint8_t type = 255;
};

// The batched metadata reduced and sorted by name bytes (shorter first on a
// common prefix), then by type; on failure the output is left as it was.
[[nodiscard]] zdr_error_t get_entries_types(handle& h, const ring_snapshot& snapshot,
                                            const std::vector<std::string>& names, std::vector<reduced_entry>& out);

// One entry's metadata through the owner call (run_entry_request,
// routing/owner_call.hpp): `id` is the identifier of `name` (which is sent with its
// terminating zero byte). `out` is written only on success.
[[nodiscard]] zdr_error_t get_entry_metadata_of_id(handle& h, const zdr::id& id, std::string_view name,
                                                   kernel::entry_metadata& out);

// Reported entry type of a node's internal code (low byte); -1 unknown.
[[nodiscard]] int entry_type_to_api(std::uint32_t internal) noexcept;

} // namespace zdr::client
