/*
 * Records, copies out and clears a handle's visited-node entries, all under one reader-writer
 * lock.
 */
#include "zdr/client/node_trace.hpp"

namespace zdr::client {

void node_trace::record(std::string_view node, const profile_entries& profile)
{
    if (!enabled() || profile.empty()) return;
    tbb::spin_rw_mutex::scoped_lock guard{lock_, /*write=*/false};
    entries_.push_back(trace_entry{std::string{node}, profile});
}

std::vector<trace_entry> node_trace::entries() const
{
    // Exclusive, because a push_back still running could expose an element that is not yet
    // constructed.
    tbb::spin_rw_mutex::scoped_lock guard{lock_, /*write=*/true};
    return {entries_.begin(), entries_.end()};
}

void node_trace::clear()
{
    tbb::spin_rw_mutex::scoped_lock guard{lock_, /*write=*/true};
    entries_.clear();
}

} // namespace zdr::client
