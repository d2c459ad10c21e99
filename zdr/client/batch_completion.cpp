#include "zdr/client/batch_completion.hpp"

#include <algorithm>
#include <limits>

#include <boost/system/errc.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/session.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using boost::system::error_code;
using time_point = network::wait_clock::time_point;

// Virtual time an injected clock moves per real millisecond of waiting.
constexpr std::chrono::milliseconds injected_step{10};

error_code unexpected_future_status() { return make_error_code(zdr::client::error::unexpected_future_status); }

time_point deadline_after(network::wait_clock& clock, std::chrono::milliseconds timeout)
{
    const time_point now = clock.now();
    if (timeout.count() <= 0) return now;
    // Saturate instead of overflowing the clock's representation.
    const auto room = time_point::max() - now;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= timeout) return time_point::max();
    return now + timeout;
}

// True when the future became ready by the deadline of `clock`.
bool wait_ready(std::future<error_detail>& f, network::wait_clock& clock, time_point deadline)
{
    using namespace std::chrono_literals;
    if (&clock == &network::steady_wait_clock()) return f.wait_until(deadline) == std::future_status::ready;
    for (;;) {
        if (f.wait_for(0ms) == std::future_status::ready) return true;
        if (clock.now() >= deadline) return false;
        if (f.wait_for(1ms) == std::future_status::ready) return true;
        clock.sleep_for(injected_step);
    }
}

} // namespace

batch_completion::batch_completion(std::shared_ptr<network::client::client> client, std::uint64_t client_id)
    : client_id_{client_id}, client_{std::move(client)}, reply_{std::make_shared<chord::chord_message>()}
{}

// An unfulfilled promise stores "broken promise" as it goes.
batch_completion::~batch_completion() = default;

void batch_completion::store(const error_detail& detail)
{
    std::lock_guard guard{promise_lock_};
    if (stored_) throw std::future_error(std::future_errc::promise_already_satisfied);
    promise_.set_value(detail);
    stored_ = true;
}

bool batch_completion::try_fulfil(const error_detail& detail) noexcept
{
    std::lock_guard guard{promise_lock_};
    if (stored_) return false;
    try {
        promise_.set_value(detail);
    } catch (...) {
        return false;
    }
    stored_ = true;
    return true;
}

error_code batch_completion::on_reply(const operation_result& result)
{
    const auto local = [](const error_code& ec) { return zdr::to_api_error(ec, zdr_e_origin_system_local); };
    if (result.error) {
        store({result.error, local(result.error)});
        return result.error;
    }
    error_code ec;
    zdr_error_t code = zdr_e_ok;
    if (!reply_) {
        std::tie(ec, code) = chord::unexpected_reply_error(chord::chord_message{});
    } else if (const auto* replies = batch_replies(*reply_, expected_replies())) {
        // A decoder that throws still fulfils the promise: whoever waits
        // gets an error instead of a silence.
        try {
            ec = process(*replies, result.buffer);
        } catch (const std::bad_alloc&) {
            ec = make_error_code(boost::system::errc::not_enough_memory);
        } catch (const std::exception& e) {
            log::detail::log_message(log::level::error, "caught exception in dispatch: {}", e.what());
            ec = make_error_code(zdr::client::error::unknown);
        } catch (...) {
            log::detail::log_message(log::level::error, "caught unknown exception in dispatch");
            ec = make_error_code(zdr::client::error::unknown);
        }
        code = local(ec);
    } else if (const auto* single = std::get_if<chord::chord_carrier_reply>(reply_.get());
               single != nullptr && expected_replies() == 1) {
        // A batch of one may be answered by the reply itself.
        ec = single->result.error;
        code = local(ec);
    } else {
        const error_detail d = unexpected_batch_reply(*reply_, expected_replies(), false);
        ec = d.error;
        code = d.code;
    }
    store({ec, ec ? code : zdr_e_ok});
    return ec;
}

void batch_completion::abort_connection()
{
    std::lock_guard guard{lock_};
    if (!client_) return;
    // On the session's strand, where the request path runs: the pending
    // operation then completes with a failure.
    boost::asio::post(client_->session().strand(), [c = client_] { c->shutdown_socket(); });
}

void batch_completion::set_client(std::shared_ptr<network::client::client> c)
{
    std::lock_guard guard{lock_};
    client_ = std::move(c);
}

error_code only_check_error_policy::process(const chord::carrier_replies& replies,
                                            const std::shared_ptr<const buffer>&) const
{
    for (const chord::chord_carrier_reply& r : replies) {
        if (trace != nullptr) trace_node_record(*trace, r.result);
        if (r.result.error) return r.result.error;
    }
    return {};
}

std::shared_ptr<completion_function> bind_completion(std::shared_ptr<batch_completion> batch)
{
    return make_completion(
        [batch = std::move(batch)](operation_result result) -> error_code { return batch->on_reply(result); });
}

std::shared_ptr<async_query> make_batch_query(chord::chord_message request, payload_list payloads,
                                              const std::shared_ptr<batch_completion>& batch, bool idempotent)
{
    return make_async_query(std::move(request), std::move(payloads), bind_completion(batch), batch->reply(),
                            idempotent);
}

void gather_reply_results(const pending_completions& pending, std::chrono::milliseconds timeout,
                          network::wait_clock& clock, std::vector<error_code>& results)
{
    results.assign(pending.size(), error_code{});
    for (std::size_t i = 0; i < pending.size(); ++i) {
        batch_completion& c = *pending[i];
        std::future<error_detail> f;
        try {
            f = c.take_future();
        } catch (const std::future_error&) {
            results[i] = unexpected_future_status();
            continue;
        }
        // A path that never runs the handler, even after its connection
        // was closed, is not waited for beyond the grace period.
        const auto wait = [&](std::chrono::milliseconds ms) { return wait_ready(f, clock, deadline_after(clock, ms)); };
        if (!wait_or_abort(
                wait, [&c] { c.abort_connection(); }, timeout)) {
            results[i] = boost::asio::error::timed_out;
            continue;
        }
        try {
            results[i] = f.get().error;
        } catch (const std::future_error&) {
            results[i] = unexpected_future_status();
        }
    }
}

error_code collect_reply_results(pending_completions& pending, std::chrono::milliseconds timeout,
                                 network::wait_clock& clock)
{
    std::vector<error_code> results;
    gather_reply_results(pending, timeout, clock, results);
    pending.clear();
    return first_failure(results);
}

void wait_all_replies(pending_completions& pending, std::chrono::milliseconds limit, network::wait_clock& clock)
{
    for (const auto& c : pending) {
        c->abort_connection();
        try {
            std::future<error_detail> f = c->take_future();
            (void)wait_ready(f, clock, deadline_after(clock, limit));
        } catch (const std::future_error&) {}
    }
    pending.clear();
}

} // namespace zdr::client
