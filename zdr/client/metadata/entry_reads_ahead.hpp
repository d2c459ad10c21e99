// Batch entry reads sent ahead: their requests handed to the handle's event
// loop at start(), their replies collected at finish(), so that the calling
// thread runs a round trip of its own in between (its requests go through
// the calling thread's connections, these through the loop's: neither waits
// for a connection the other holds).
//
// The entries are grouped strictly on a fresh ring snapshot and decoded as
// run_batch decodes them (update_results_batch_policy): each entry's result
// code and values are set by finish(). The caller keeps the entries (and the
// names their aliases point at) alive and unchanged until finish() or
// give_up() returns or the object is destroyed, which gives up when neither
// was called, so that no reply is written into entries that are gone. Blob
// contents are the handle tracker's, as run_batch leaves them: the caller
// releases them.
//
// Only reads belong here: a request the loop could not deliver is not
// written again by the calling thread.
//
// Sent by the calling thread instead (by_caller), the requests go out on its
// own connections, which must be free of any other request then (a round of
// its own whose replies are all read), and finish() reads the replies in
// turn: for reads sent while the caller still has a few-row reply to fold,
// where the hand-off to a loop thread and back would take longer than the
// round trip.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

class entry_reads_ahead {
public:
    enum class sender : std::uint8_t { loop, by_caller };
    explicit entry_reads_ahead(handle& h, sender by = sender::loop);
    entry_reads_ahead(const entry_reads_ahead&) = delete;
    entry_reads_ahead& operator=(const entry_reads_ahead&) = delete;
    ~entry_reads_ahead();

    // Sends the reads (once per object). A failure to group or to send is
    // returned and also set as the code of the entries it concerns; an empty
    // span sends nothing.
    [[nodiscard]] zdr_error_t start(std::span<batch_entry> entries);
    // Waits for the replies within the handle's request time-out; 0 when
    // every node answered (each entry's own code says what it read).
    [[nodiscard]] zdr_error_t finish();
    // For a caller whose own round failed: the replies already in are taken,
    // the nodes still silent are shut down and abandoned at once (the
    // wait-and-abandon rule with no time left), the results not wanted.
    void give_up();

private:
    struct in_flight;
    handle& h_;
    sender by_;
    std::unique_ptr<in_flight> flight_;
};

} // namespace zdr::client
