// Node sends whose messages are compressed before they reach their
// connection, on whichever thread is free first.
//
// A large compressed message costs a millisecond and more of one thread.
// Framed on its connection's strand, it is compressed by the loop thread
// that happens to start the send, and the loop's threads that sleep are not
// reliably woken for work queued behind busy ones: a push's messages then
// compress one after another on the one or two threads already awake while
// the calling thread sleeps in its wait. Here each send is a job on one
// board shared by every thread: a loop thread is asked per job to come, and
// whoever comes takes the oldest job nobody took, then the next, until none
// is left, so a thread that is awake does not go back to sleep while a job
// waits; the owner (the calling thread, before it waits for the replies)
// takes every job still left. Whoever takes a job compresses the message and
// hands the compressed body to the completion's client, whose session only
// frames it (and seals it on a secure channel: the nonces stay in the order
// of the frames sent). On a loop thread the frame goes to the socket from
// there at once when its connection is free, instead of waiting, compressed,
// for a thread to take its send.
//
// The jobs refer to the owner's reply state through their completions: the
// owner runs or cancels every job it added before that state goes
// (run_waiting, cancel, or the destructor, which cancels).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

#include "zdr/chord/messages.hpp"

namespace zdr::client {

class handle;
class batch_completion;

class compressed_sends {
public:
    explicit compressed_sends(handle& h) noexcept : h_{h} {}
    compressed_sends(const compressed_sends&) = delete;
    compressed_sends& operator=(const compressed_sends&) = delete;
    ~compressed_sends() { cancel(); }

    // Queues the send of `message` on the completion's client, as
    // post_node_send would send it. A failure before the request path took
    // over fulfils the completion with it and drops the client.
    void add(std::shared_ptr<batch_completion> completion, chord::chord_message message, bool idempotent,
             std::shared_ptr<void> keep);

    // The same send of a message that the job itself makes first, on the
    // thread that takes it, with `make` (which fills the message in, or
    // fails: the completion is then fulfilled with its error, locally, and
    // nothing is sent). Making, compressing and sending one message is then
    // one job: its bytes are written and compressed while still hot.
    using message_maker = std::function<boost::system::error_code(chord::chord_message&)>;
    void add(std::shared_ptr<batch_completion> completion, message_maker make, bool idempotent,
             std::shared_ptr<void> keep);

    // Takes, in the order they were added, every job no thread took yet and
    // runs it on this thread.
    void run_waiting() noexcept;

    // Every job no thread took yet fails (operation aborted) unsent.
    void cancel() noexcept;

    struct job;
    struct board;

private:
    // A job with what every send carries; nullptr, with the completion
    // fulfilled by the failure (fail_unsent), when it cannot be made.
    std::shared_ptr<job> new_job(const std::shared_ptr<batch_completion>& completion, bool idempotent,
                                 std::shared_ptr<void> keep) noexcept;
    // Inside a catch: the completion fails with the exception, unsent, and
    // its client is dropped.
    void fail_unsent(const std::shared_ptr<batch_completion>& completion) noexcept;
    void add_job(std::shared_ptr<job> j, const std::shared_ptr<batch_completion>& completion);

    handle& h_;
    std::shared_ptr<board> board_;
};

} // namespace zdr::client
