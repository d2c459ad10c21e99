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

    void run() noexcept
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
            dispatch_async_here(h->broker(), c->client(), std::move(query));
        } catch (...) {
            completion = c;
            fail(current_exception_detail());
        }
    }
};

// The jobs in the order they were added; every job before `next` is taken.
// Taking is the one step under the lock, so each job runs exactly once.
struct compressed_sends::board {
    std::mutex mutex;
    std::vector<std::shared_ptr<job>> jobs;
    std::size_t next = 0;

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

    // Runs jobs until none is left.
    void run_all() noexcept
    {
        for (;;) {
            std::shared_ptr<job> j;
            try {
                j = take();
            } catch (...) {
                return; // the mutex failed: the owner takes what is left
            }
            if (!j) return;
            j->run();
        }
    }
};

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
        if (!board_) board_ = std::make_shared<board>();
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
        boost::asio::post(h_.io_context(), [b = board_] { b->run_all(); });
    } catch (...) {
        // No loop thread will be asked: the owner takes the job when it waits.
    }
}

void compressed_sends::run_waiting() noexcept
{
    if (board_) board_->run_all();
}

void compressed_sends::cancel() noexcept
{
    if (!board_) return;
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
