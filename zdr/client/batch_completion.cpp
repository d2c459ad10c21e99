#include "zdr/client/batch_completion.hpp"

#include <exception>
#include <new>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>

#include "zdr/client/async_request.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/session.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;
using time_point = network::wait_clock::time_point;

constexpr std::uint32_t local_origin = zdr_e_origin_system_local;

// Virtual time an injected clock moves per real millisecond of waiting.
constexpr std::chrono::milliseconds injected_step{10};

error_detail exception_detail(const std::exception_ptr& e) noexcept
{
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return detail_of(make_error_code(boost::system::errc::not_enough_memory), local_origin);
    } catch (const std::exception& ex) {
        log_message(level::error, "caught exception while completing a node request: {}", ex.what());
    } catch (...) {
        log_message(level::error, "caught unknown exception while completing a node request");
    }
    return detail_of(make_error_code(chord::error::internal), local_origin);
}

} // namespace

error_detail current_exception_detail() noexcept { return exception_detail(std::current_exception()); }

namespace {

error_detail timed_out() noexcept { return detail_of(boost::asio::error::timed_out, local_origin); }

time_point deadline_after(network::wait_clock& clock, std::chrono::milliseconds timeout)
{
    const time_point now = clock.now();
    if (timeout.count() <= 0) return now;
    // Saturate instead of overflowing the clock's representation.
    const auto room = time_point::max() - now;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= timeout) return time_point::max();
    return now + timeout;
}

// True when the future became ready by `timeout` on `clock`.
bool wait_ready(std::future<error_detail>& f, network::wait_clock& clock, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    const time_point deadline = deadline_after(clock, timeout);
    if (&clock == &network::steady_wait_clock()) return f.wait_until(deadline) == std::future_status::ready;
    for (;;) {
        if (f.wait_for(0ms) == std::future_status::ready) return true;
        if (clock.now() >= deadline) return false;
        if (f.wait_for(1ms) == std::future_status::ready) return true;
        clock.sleep_for(injected_step);
    }
}

} // namespace

batch_completion::batch_completion(client_ptr client, std::uint64_t client_id)
    : client_id_{client_id}, client_{std::move(client)}, reply_{std::make_shared<chord::chord_message>()}
{}

error_code batch_completion::on_reply(const operation_result& result)
{
    const error_code ec = settle(result);
    publish();
    return ec;
}

error_code batch_completion::settle(const operation_result& result)
{
    error_detail d;
    {
        std::lock_guard guard{mutex_};
        if (finished_) throw std::future_error(std::future_errc::promise_already_satisfied);
        // From here on no shutdown touches the client: it is about to go back
        // to its pool, where another operation may take it.
        finished_ = true;
        if (abandoned_) {
            d = result.error.failed() ? detail_of(result.error, local_origin) : timed_out();
        } else {
            if (result.error.failed()) {
                d = detail_of(result.error, local_origin);
            } else {
                try {
                    const network::adopted_call_deadline call{deadline_};
                    d = check_reply(result.buffer);
                } catch (...) {
                    d = exception_detail(std::current_exception());
                }
            }
            if (d.error.failed()) on_failure(d);
        }
        settled_detail_ = d;
        settled_ = true;
    }
    return d.error;
}

void batch_completion::publish() noexcept
{
    error_detail d;
    {
        std::lock_guard guard{mutex_};
        if (!settled_) return;
        settled_ = false;
        d = settled_detail_;
    }
    try {
        promise_.set_value(d);
    } catch (const std::future_error&) {
        // Fulfilled already: the first outcome stands.
    }
}

bool batch_completion::try_fulfil(const error_detail& detail) noexcept
{
    {
        std::lock_guard guard{mutex_};
        if (finished_) return false;
        finished_ = true;
        if (!abandoned_ && detail.error.failed()) on_failure(detail);
    }
    try {
        promise_.set_value(detail);
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

void batch_completion::shutdown_if_in_flight()
{
    stopped_ = true;
    std::lock_guard guard{mutex_};
    if (finished_ || !client_) return;
    // On the session's strand, where its asynchronous steps run. The reply
    // may be handled on that strand before this gets there, and the client
    // given back to its pool, where another operation may take it: then it
    // is left alone.
    client_ptr c = client_;
    boost::asio::post(c->session().strand(), [self = shared_from_this(), c] {
        {
            std::lock_guard inner{self->mutex_};
            if (self->finished_) return;
        }
        c->shutdown_socket();
    });
}

bool batch_completion::abandon(const error_detail& detail)
{
    stopped_ = true;
    std::lock_guard guard{mutex_};
    if (finished_) return false;
    if (!abandoned_) on_failure(detail);
    abandoned_ = true;
    return true;
}

std::shared_ptr<async_query> make_batch_query(chord::chord_message request, payload_list payloads,
                                              const std::shared_ptr<batch_completion>& completion, bool idempotent,
                                              std::shared_ptr<void> keep)
{
    // The request path drops the client on the transport's failure only: a
    // node that answered with errors keeps a usable connection.
    auto done = make_completion([c = completion, keep = std::move(keep)](operation_result r) -> error_code {
        const error_code transport = r.error;
        if (transport.failed())
            (void)c->on_reply(r);
        else
            (void)c->settle(r);
        return transport;
    });
    auto query =
        make_async_query(std::move(request), std::move(payloads), std::move(done), completion->reply(), idempotent);
    query->on_released = [](void* c) noexcept { static_cast<batch_completion*>(c)->publish(); };
    query->waiter_stopped = [](const void* c) noexcept { return static_cast<const batch_completion*>(c)->stopped(); };
    query->released_context = completion;
    return query;
}

void post_node_send(handle& h, std::shared_ptr<batch_completion> completion, chord::chord_message message,
                    payload_list payloads, bool idempotent, std::shared_ptr<void> keep)
{
    // The query is made on the calling thread and handed straight to the
    // client's strand: a send passes one queue of the event loop instead of
    // two, so it waits behind the loop's other work (a push's preparation
    // jobs, other sends) once.
    try {
        auto query = make_batch_query(std::move(message), std::move(payloads), completion, idempotent, std::move(keep));
        dispatch_async(h.broker(), completion->client(), std::move(query));
    } catch (...) {
        const error_detail d = exception_detail(std::current_exception());
        if (completion->try_fulfil(d) && completion->client())
            h.broker().async_pool().drop_client(completion->client());
    }
}

void post_node_sends(handle& h, std::vector<node_send> sends)
{
    std::vector<async_send> queries;
    queries.reserve(sends.size());
    for (node_send& s : sends) {
        try {
            auto query = make_batch_query(std::move(s.message), {}, s.completion, s.idempotent, std::move(s.keep));
            queries.push_back({s.completion->client(), std::move(query)});
        } catch (...) {
            const error_detail d = exception_detail(std::current_exception());
            if (s.completion->try_fulfil(d) && s.completion->client())
                h.broker().async_pool().drop_client(s.completion->client());
        }
    }
    dispatch_async_together(h.broker(), std::move(queries));
}

void wait_reply_results(pending_completions::const_iterator first, pending_completions::const_iterator last,
                        std::vector<error_code>& results, std::chrono::milliseconds timeout, network::wait_clock& clock)
{
    results.assign(static_cast<std::size_t>(last - first), error_code{});
    // One deadline for all the nodes: a node waited for after another one
    // gets what is left, not a time-out of its own.
    const time_point deadline = deadline_after(clock, timeout);
    std::size_t i = 0;
    for (auto it = first; it != last; ++it, ++i) {
        batch_completion& c = **it;
        const time_point now = clock.now();
        const std::chrono::milliseconds bounded = now >= deadline
                                                      ? std::chrono::milliseconds{0}
                                                      : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::future<error_detail> f;
        try {
            f = c.take_future();
        } catch (const std::future_error&) {
            results[i] = make_error_code(zdr::client::error::unexpected_future_status);
            continue;
        }
        bool aborted = false;
        const auto wait = [&](std::chrono::milliseconds ms) { return wait_ready(f, clock, ms); };
        const bool ready = wait_or_abort(
            wait,
            [&c, &aborted] {
                aborted = true;
                c.shutdown_if_in_flight();
            },
            bounded);
        if (!ready && c.abandon(timed_out())) {
            log_message(level::error, "node request at client id {} did not end after its session was shut down",
                        c.client_id());
            results[i] = timed_out().error;
            continue;
        }
        // Ready, or finished a moment ago: its promise is being fulfilled.
        try {
            results[i] = f.get().error;
            // A node shut down for its silence failed for want of time,
            // whatever its closed session reported.
            if (aborted && results[i].failed()) results[i] = timed_out().error;
        } catch (const std::future_error&) {
            results[i] = make_error_code(zdr::client::error::unexpected_future_status);
        }
    }
}

error_code collect_reply_results2(pending_completions& completions, std::chrono::milliseconds timeout,
                                  network::wait_clock& clock)
{
    if (completions.empty()) return {};
    std::vector<error_code> results;
    wait_reply_results(completions.cbegin(), completions.cend(), results, timeout, clock);
    completions.clear();
    return first_failure(results);
}

void wait_all_replies(pending_completions& completions, std::chrono::milliseconds timeout, network::wait_clock& clock)
{
    (void)collect_reply_results2(completions, timeout, clock);
}

} // namespace zdr::client
