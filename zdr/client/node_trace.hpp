// The node visit trace of a handle: when switched on, every reply a request
// path handles adds the answering node's text and its profile entries (one
// byte code, one 64-bit number each), so that the path of an operation
// through the cluster can be read afterwards.
//
// Recording may come from any thread at once: appends take the lock shared
// (the concurrent vector makes push-back safe and never moves elements);
// reading out and clearing take it exclusively. The enabled flag is read
// without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/spin_rw_mutex.h>

#include "zdr/protocol/result.hpp"

namespace zdr::client {

using profile_entries = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

struct trace_entry {
    std::string node;
    profile_entries profile;
};

class node_trace {
public:
    [[nodiscard]] bool enabled() const noexcept { return enabled_.load(std::memory_order_relaxed) != 0; }
    void set_enabled(bool on) noexcept { enabled_.store(on ? 1 : 0, std::memory_order_relaxed); }

    // A copy of the entries recorded so far, in order of recording.
    [[nodiscard]] std::vector<trace_entry> entries() const;
    void clear();

    // Appends (copies of) the node text and the profile when the trace is
    // on and the profile is not empty; otherwise nothing.
    void record(std::string_view node, const profile_entries& profile);

private:
    std::atomic<std::uint8_t> enabled_{0};
    mutable tbb::spin_rw_mutex lock_;
    tbb::concurrent_vector<trace_entry> entries_;
};

// The trace's append for one visited node.
inline void trace_visited_node(node_trace& trace, std::string_view node, const profile_entries& profile)
{
    trace.record(node, profile);
}

// The same for a node's result record (its node text and profile entries).
inline void trace_node_record(node_trace& trace, const protocol::result& result)
{
    trace.record(result.node_text, result.profile);
}

} // namespace zdr::client
