// The last batch of a push left in flight for its caller to collect later,
// so that the caller can prepare its next rows while the nodes store these.
//
// A fast or asynchronous-mode push (no transaction) given one of these sends
// its requests as it would otherwise, with their values copied into the
// requests (nothing refers to the caller's arrays once the push returns),
// waits for every batch but its last, and returns once the last one is
// issued; its outcome is then wait()'s. A push made with a batch still in
// flight collects that one first, and sends nothing when it failed: a
// failure stops the caller's series of pushes as it would without the
// overlap. Compressed pushes and those in a transaction collect everything
// before they return, as without it.
//
// Destroyed with a batch in flight, it waits for the batch's replies (the
// requests' own time-out bounds the wait), whose outcome is lost.
#pragma once

#include <memory>

#include "zdr/zdr_api.h"

namespace zdr::client {

class push_in_flight {
public:
    push_in_flight();
    ~push_in_flight();
    push_in_flight(const push_in_flight&) = delete;
    push_in_flight& operator=(const push_in_flight&) = delete;

    // Whether a batch is in flight.
    [[nodiscard]] bool busy() const noexcept;
    // Waits for the batch in flight: its first failure, or 0 (also when
    // nothing was in flight). Nothing is in flight afterwards.
    [[nodiscard]] zdr_error_t wait();

    struct sends; // the push's side (push_batches.cpp)
    [[nodiscard]] sends& own() noexcept { return *sends_; }

private:
    std::unique_ptr<sends> sends_;
};

} // namespace zdr::client
