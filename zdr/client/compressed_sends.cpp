#include "zdr/client/compressed_sends.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "zdr/chord/wire.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/batch_completion.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/protocol/compressed_frame.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// Fulfils `completion` with `d` unsent, dropping its client from the pool
// when this was the completion's outcome.
void fail_completion(handle& h, const std::shared_ptr<batch_completion>& completion, const error_detail& d) noexcept
{
    try {
        if (completion->try_fulfil(d) && completion->client())
            h.broker().async_pool().drop_client(completion->client());
    } catch (...) {
        // The completion holds its outcome; only the pool's bookkeeping is lost.
    }
}

} // namespace

struct compressed_sends::job {
    handle* h = nullptr;
    std::shared_ptr<batch_completion> completion;
    chord::chord_message message;
    message_maker make; // when set, fills `message` in first
    bool idempotent = true;
    std::shared_ptr<void> keep;

    void fail(const error_detail& d) noexcept
    {
        fail_completion(*h, completion, d);
        completion.reset();
        keep.reset();
    }

    // Makes and compresses the message, then sends it: at once on a loop
    // thread, or, on the owner's thread, through the board's ready sends
    // (board::hand_over).
    void run(board& b, bool owner) noexcept;
};

// The jobs in the order they were added; every job before `next` is taken.
// Taking is the one step under the lock, so each job runs exactly once.
//
// A message the owner compressed is not queued on its connection's strand
// from the owner's thread: that queue is served only by a loop thread that
// is back in the event loop, and the loop threads stay on the board until it
// is empty, so the message would wait, compressed, for the last jobs to be
// taken. It goes to `ready` instead, which every loop thread sends from
// before it takes its next job, and a loop thread is asked to come for it.
struct compressed_sends::board : std::enable_shared_from_this<board> {
    struct ready_send {
        std::shared_ptr<batch_completion> completion;
        std::shared_ptr<async_query> query;
    };

    handle* h = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<job>> jobs;
    std::size_t next = 0;
    std::vector<ready_send> ready;

    std::shared_ptr<job> take()
    {
        const std::lock_guard lock{mutex};
        if (next == jobs.size()) return {};
        std::shared_ptr<job> j = std::move(jobs[next++]);
        // Every job is taken: what the vector held goes with the last one.
        if (next == jobs.size()) {
            jobs.clear();
            next = 0;
        }
        return j;
    }

    // On the owner's thread: leaves the compressed send to a loop thread.
    void hand_over(const std::shared_ptr<batch_completion>& completion, std::shared_ptr<async_query> query)
    {
        {
            const std::lock_guard lock{mutex};
            ready.push_back({completion, std::move(query)});
        }
        try {
            boost::asio::post(h->io_context(), [b = shared_from_this()] { b->run_all(false); });
        } catch (...) {
            // No loop thread asked: the send goes from here.
            send_ready();
        }
    }

    // Sends every ready send (on a loop thread, each starts at once when its
    // connection is free).
    void send_ready() noexcept
    {
        std::vector<ready_send> sends;
        try {
            const std::lock_guard lock{mutex};
            sends.swap(ready);
        } catch (...) {
            return; // the mutex failed: the next thread sends them
        }
        for (ready_send& s : sends) {
            try {
                dispatch_async_here(h->broker(), s.completion->client(), std::move(s.query));
            } catch (...) {
                fail_completion(*h, s.completion, current_exception_detail());
            }
        }
    }

    // Every ready send fails (operation aborted) unsent.
    void cancel_ready() noexcept
    {
        std::vector<ready_send> sends;
        try {
            const std::lock_guard lock{mutex};
            sends.swap(ready);
        } catch (...) {
            return;
        }
        for (ready_send& s : sends)
            fail_completion(*h, s.completion,
                            detail_of(boost::asio::error::operation_aborted, zdr_e_origin_system_local));
    }

    // Runs jobs until none is left; a loop thread sends what the owner
    // compressed first, before every job it takes and once more at the end.
    void run_all(bool owner) noexcept
    {
        for (;;) {
            if (!owner) send_ready();
            std::shared_ptr<job> j;
            try {
                j = take();
            } catch (...) {
                return; // the mutex failed: the owner takes what is left
            }
            if (!j) break;
            j->run(*this, owner);
        }
        if (!owner) send_ready();
    }
};

void compressed_sends::job::run(board& b, bool owner) noexcept
{
    const std::shared_ptr<batch_completion> c = std::move(completion);
    try {
        if (make) {
            const boost::system::error_code made = make(message);
            make = nullptr; // what it refers to is not needed any more
            if (made.failed()) {
                completion = c;
                fail(detail_of(made, zdr_e_origin_system_local));
                return;
            }
        }
        // The owner's sends wait for a loop thread between its jobs'
        // steps: serialising is one, compressing the other.
        if (!owner) b.send_ready();
        const std::uint8_t kind = c->client()->body_mode();
        auto query = make_batch_query(std::move(message), {}, c, idempotent, std::move(keep));
        if (kind >= static_cast<std::uint8_t>(protocol::compression_kind::lz4) &&
            kind <= static_cast<std::uint8_t>(protocol::compression_kind::stored)) {
            auto compressed = std::make_shared<protocol::compressed_message>();
            // A body that does not compress here is left to the session,
            // which compresses the request itself and reports its failure.
            if (!protocol::compress_message(kind, chord::as_ring_message(query->request), *compressed))
                query->compressed = std::move(compressed);
        }
        if (owner)
            b.hand_over(c, std::move(query));
        else
            dispatch_async_here(h->broker(), c->client(), std::move(query));
    } catch (...) {
        completion = c;
        fail(current_exception_detail());
    }
}

void compressed_sends::add(std::shared_ptr<batch_completion> completion, chord::chord_message message, bool idempotent,
                           std::shared_ptr<void> keep)
{
    if (auto j = new_job(completion, idempotent, std::move(keep))) {
        j->message = std::move(message);
        add_job(std::move(j), completion);
    }
}

void compressed_sends::add(std::shared_ptr<batch_completion> completion, message_maker make, bool idempotent,
                           std::shared_ptr<void> keep)
{
    if (auto j = new_job(completion, idempotent, std::move(keep))) {
        j->make = std::move(make);
        add_job(std::move(j), completion);
    }
}

std::shared_ptr<compressed_sends::job> compressed_sends::new_job(const std::shared_ptr<batch_completion>& completion,
                                                                 bool idempotent, std::shared_ptr<void> keep) noexcept
{
    try {
        auto j = std::make_shared<job>();
        j->idempotent = idempotent;
        j->keep = std::move(keep);
        return j;
    } catch (...) {
        fail_unsent(completion);
        return {};
    }
}

void compressed_sends::fail_unsent(const std::shared_ptr<batch_completion>& completion) noexcept
{
    fail_completion(h_, completion, current_exception_detail());
}

void compressed_sends::add_job(std::shared_ptr<job> j, const std::shared_ptr<batch_completion>& completion)
{
    try {
        if (!board_) {
            board_ = std::make_shared<board>();
            board_->h = &h_;
        }
        j->h = &h_;
        j->completion = completion;
        const std::lock_guard lock{board_->mutex};
        board_->jobs.push_back(std::move(j));
    } catch (...) {
        fail_unsent(completion);
        return;
    }
    try {
        // One loop thread asked per job: each that comes works the board
        // until it is empty, so an asked thread finds nothing only when the
        // threads already awake (or the owner) took the jobs first.
        boost::asio::post(h_.io_context(), [b = board_] { b->run_all(false); });
    } catch (...) {
        // No loop thread will be asked: the owner takes the job when it waits.
    }
}

void compressed_sends::run_waiting() noexcept
{
    if (board_) board_->run_all(true);
}

void compressed_sends::cancel() noexcept
{
    if (!board_) return;
    board_->cancel_ready();
    for (;;) {
        std::shared_ptr<job> j;
        try {
            j = board_->take();
        } catch (...) {
            return;
        }
        if (!j) return;
        j->fail(detail_of(boost::asio::error::operation_aborted, zdr_e_origin_system_local));
    }
}

} // namespace zdr::client
