#include "zdr/client/compressed_sends.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "zdr/chord/wire.hpp"
#include "zdr/client/async_request.hpp"
#include "zdr/client/batch_completion.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/protocol/compressed_frame.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

struct compressed_sends::job {
    handle* h = nullptr;
    std::shared_ptr<batch_completion> completion;
    chord::chord_message message;
    bool idempotent = true;
    std::shared_ptr<void> keep;
    std::atomic<bool> taken{false};

    // True for the one thread that takes the job.
    bool take() noexcept { return !taken.exchange(true, std::memory_order_acq_rel); }

    void fail(const error_detail& d) noexcept
    {
        try {
            if (completion->try_fulfil(d) && completion->client()) h->broker().async_pool().drop_client(completion->client());
        } catch (...) {
            // The completion holds its outcome; only the pool's bookkeeping is lost.
        }
        completion.reset();
        keep.reset();
    }

    void run() noexcept
    {
        const std::shared_ptr<batch_completion> c = std::move(completion);
        try {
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
            dispatch_async(h->broker(), c->client(), std::move(query));
        } catch (...) {
            completion = c;
            fail(current_exception_detail());
        }
    }
};

void compressed_sends::add(std::shared_ptr<batch_completion> completion, chord::chord_message message,
                           bool idempotent, std::shared_ptr<void> keep)
{
    std::shared_ptr<job> j;
    try {
        j = std::make_shared<job>();
        j->h = &h_;
        j->completion = completion;
        j->message = std::move(message);
        j->idempotent = idempotent;
        j->keep = std::move(keep);
        jobs_.push_back(j);
    } catch (...) {
        const error_detail d = current_exception_detail();
        if (completion->try_fulfil(d) && completion->client()) h_.broker().async_pool().drop_client(completion->client());
        return;
    }
    try {
        boost::asio::post(h_.io_context(), [j] {
            if (j->take()) j->run();
        });
    } catch (...) {
        // No loop thread will be asked: the owner takes the job when it waits.
    }
}

void compressed_sends::run_waiting() noexcept
{
    for (const auto& j : jobs_)
        if (j->take()) j->run();
    jobs_.clear();
}

void compressed_sends::cancel() noexcept
{
    for (const auto& j : jobs_)
        if (j->take()) j->fail(detail_of(boost::asio::error::operation_aborted, zdr_e_origin_system_local));
    jobs_.clear();
}

} // namespace zdr::client
