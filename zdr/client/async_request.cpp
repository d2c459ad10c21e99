#include "zdr/client/async_request.hpp"

#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/errc.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/log/log.hpp"
#include "zdr/network/final_error.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/network/session.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;
using network_client = network::client::client;

// Runs the caller's completion, turning an exception into a failure so that
// the client is dropped and nothing escapes into the event loop.
error_code complete_safely(const async_query& q, operation_result result) noexcept
{
    try {
        return q.complete(std::move(result));
    } catch (const std::exception& e) {
        log_message(level::error, "caught exception in dispatch: {}", e.what());
    } catch (...) {
        log_message(level::error, "caught unknown exception in dispatch");
    }
    return make_error_code(zdr::client::error::unknown);
}

void notify_safely(const async_query& q, const error_code& ec) noexcept
{
    (void)complete_safely(q, operation_result{ec, nullptr});
}

// One attempt of a query on one client.
class attempt final : public std::enable_shared_from_this<attempt> {
public:
    attempt(network::client_broker& broker, std::shared_ptr<network_client> c, std::shared_ptr<async_query> q,
            bool connected_at_dispatch, bool is_replay)
        : broker_{broker},
          client_{std::move(c)},
          query_{std::move(q)},
          connected_at_dispatch_{connected_at_dispatch},
          is_replay_{is_replay},
          timer_{client_->session().strand()}
    {}

    void start()
    {
        boost::asio::post(client_->session().strand(),
                          [self = shared_from_this()] { self->guarded([&] { self->begin(); }); });
    }

    // On a thread of the event loop: begins at once when the client's strand
    // is free, else queues behind what holds it.
    void start_on_loop()
    {
        boost::asio::dispatch(client_->session().strand(),
                              [self = shared_from_this()] { self->guarded([&] { self->begin(); }); });
    }

private:
    // Every step runs through here: an exception ends the query with an
    // error instead of leaving its completion (and whoever waits on it)
    // without an outcome.
    template <class F>
    void guarded(F&& step) noexcept
    {
        error_code failure;
        try {
            step();
            return;
        } catch (const std::bad_alloc&) {
            failure = make_error_code(boost::system::errc::not_enough_memory);
        } catch (const std::exception& e) {
            log_message(level::error, "caught exception in dispatch: {}", e.what());
            failure = make_error_code(zdr::client::error::unknown);
        } catch (...) {
            log_message(level::error, "caught unknown exception in dispatch");
            failure = make_error_code(zdr::client::error::unknown);
        }
        try {
            client_->shutdown_socket();
            finish(failure, nullptr);
        } catch (...) {
            // finish() catches what the completion throws; only the pool's
            // bookkeeping is left here, and the query has been told.
        }
    }

    void begin()
    {
        const std::int64_t limit = client_->timeout();
        if (limit > 0) {
            timer_.expires_after(std::chrono::milliseconds{limit});
            timer_.async_wait([self = shared_from_this()](const error_code& ec) {
                if (ec || self->finished_) return;
                // The pending operation completes with operation aborted.
                self->expired_ = true;
                self->client_->session().close();
            });
        }
        if (client_->connected()) {
            write();
            return;
        }
        client_->async_connect(
            [self = shared_from_this()](const error_code& ec) { self->guarded([&] { self->on_connected(ec); }); });
    }

    void on_connected(const error_code& ec)
    {
        if (ec) {
            const std::string message = effective(ec).message();
            log_message(level::debug, "context {} could not asynchronously connect: {}", client_->context(), message);
            client_->shutdown_socket();
            finish(ec, nullptr);
            return;
        }
        write();
    }

    void write()
    {
        auto sent = [self = shared_from_this()](const error_code& ec) { self->guarded([&] { self->on_sent(ec); }); };
        if (query_->compressed && query_->compressed->kind == client_->body_mode()) {
            client_->session().async_send_compressed_frame(client_->send_keys(), *query_->compressed, std::move(sent));
            return;
        }
        client_->session().async_send_frame(client_->send_keys(), client_->body_mode(), query_->request,
                                            std::move(sent));
    }

    void on_sent(const error_code& ec)
    {
        if (ec) {
            if (!network::is_operation_aborted(ec) || expired_) {
                const std::string message = effective(ec).message();
                log_message(level::debug, "did not return client {} because we could not send the data: {}",
                            client_->context(), message);
            }
            client_->shutdown_socket();
            finish(ec, nullptr);
            return;
        }
        written_ = true;
        // A reply decoded on arrival here may be opened in place as it comes;
        // a raw one goes on as received.
        client_->session().async_receive_frame(
            query_->reply_target ? client_->open_keys() : nullptr,
            [self = shared_from_this()](const error_code& ec, std::shared_ptr<buffer> frame) {
                self->guarded([&] { self->on_received(ec, std::move(frame)); });
            });
    }

    void on_received(const error_code& ec, std::shared_ptr<buffer> frame)
    {
        if (ec) {
            const std::string message = effective(ec).message();
            log_message(level::debug, "did not return client {} because we could not receive the data: {}",
                        client_->context(), message);
            client_->shutdown_socket();
            finish(ec, nullptr);
            return;
        }
        if (!query_->reply_target || !frame) {
            finish({}, std::move(frame));
            return;
        }
        network::client::request_result r = client_->decode_reply(frame, *query_->reply_target);
        if (r.error) {
            if (first_send_ && client_->sealing() == 0 && client_->channel().secure &&
                !network::open_received_frame(*frame, client_->channel(), client_->session().buffers(),
                                              client_->session().max_input_size)) {
                client_->switch_to_sealing();
                if (query_->idempotent) {
                    first_send_ = false;
                    write();
                    return;
                }
            }
            const std::string message = r.error.message();
            log_message(level::debug, "did not return client {} because we could not decode the data: {}",
                        client_->context(), message);
            finish(r.error, nullptr);
            return;
        }
        finish({}, std::move(r.buffer));
    }

    // A failure after the time limit closed the socket is a time-out.
    [[nodiscard]] error_code effective(const error_code& ec) const
    {
        if (expired_ && ec) return boost::asio::error::timed_out;
        return ec;
    }

    void finish(const error_code& raw, std::shared_ptr<const buffer> reply)
    {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        const error_code ec = effective(raw);
        if (!ec) {
            complete_and_return_client(operation_result{{}, std::move(reply)});
            return;
        }
        network::client_pool& pool = broker_.async_pool();
        if (is_replay_) {
            const std::string message = ec.message();
            log_message(level::debug, "did not return client {} because we got an error (replay): {}",
                        client_->context(), message);
            notify_safely(*query_, ec);
            pool.drop_client(client_);
            return;
        }
        pool.drop_client(client_);
        // A fresh connection may cure a failure of a pooled one, but not a
        // node that stayed silent for the whole time-out, nor a request
        // whose waiter has given up: their time is used up.
        if (connected_at_dispatch_ && !network::is_final_error(ec) && (query_->idempotent || !written_) && !expired_ &&
            !query_->abandoned_by_waiter()) {
            if (replay()) return;
        }
        const std::string message = ec.message();
        log_message(level::debug, "did not return client {} because we got an error: {}", client_->context(), message);
        notify_safely(*query_, ec);
    }

    // A fresh client of the same endpoint and context; false when none.
    bool replay() noexcept
    {
        try {
            error_code acquire;
            auto fresh = broker_.async_pool().get_client(client_->endpoint(), client_->context(), acquire);
            if (fresh) {
                auto next = std::make_shared<attempt>(broker_, fresh, query_, fresh->connected(), true);
                next->start();
                return true;
            }
            if (!acquire) acquire = make_error_code(boost::system::errc::resource_unavailable_try_again);
            const std::string message = acquire.message();
            log_message(level::warning, "could not replay request for client {}: {}", client_->context(), message);
        } catch (const std::exception& e) {
            log_message(level::warning, "could not replay request for client {}: {}", client_->context(), e.what());
        }
        return false;
    }

    void complete_and_return_client(operation_result result)
    {
        const error_code ec = complete_safely(*query_, std::move(result));
        network::client_pool& pool = broker_.async_pool();
        if (ec) {
            const std::string message = ec.message();
            log_message(level::debug, "did not return client {} because completion notification failed: {}",
                        client_->context(), message);
            pool.drop_client(client_);
            query_->released();
            return;
        }
        pool.return_client(client_);
        query_->released();
    }

    network::client_broker& broker_;
    std::shared_ptr<network_client> client_;
    std::shared_ptr<async_query> query_;
    const bool connected_at_dispatch_;
    const bool is_replay_;
    boost::asio::steady_timer timer_;
    bool first_send_ = true;
    bool written_ = false;
    bool expired_ = false;
    bool finished_ = false;
};

} // namespace

void dispatch_async(network::client_broker& broker, std::shared_ptr<network_client> c,
                    std::shared_ptr<async_query> query)
{
    const bool connected = c->connected();
    std::make_shared<attempt>(broker, std::move(c), std::move(query), connected, false)->start();
}

void dispatch_async_here(network::client_broker& broker, std::shared_ptr<network_client> c,
                         std::shared_ptr<async_query> query)
{
    const bool connected = c->connected();
    std::make_shared<attempt>(broker, std::move(c), std::move(query), connected, false)->start_on_loop();
}

void dispatch_async_together(network::client_broker& broker, std::vector<async_send> sends)
{
    if (sends.empty()) return;
    if (sends.size() == 1) {
        dispatch_async(broker, std::move(sends.front().client), std::move(sends.front().query));
        return;
    }
    auto loop = sends.front().client->session().strand().get_inner_executor();
    auto held = std::make_shared<std::vector<async_send>>(std::move(sends));
    auto start_all = [&broker, held]() noexcept {
        for (async_send& s : *held) {
            try {
                const bool connected = s.client->connected();
                std::make_shared<attempt>(broker, std::move(s.client), s.query, connected, false)->start_on_loop();
            } catch (...) {
                notify_safely(*s.query, make_error_code(boost::system::errc::not_enough_memory));
                if (s.client) broker.async_pool().drop_client(s.client);
            }
        }
    };
    try {
        boost::asio::post(loop, std::move(start_all));
    } catch (...) {
        for (async_send& s : *held) {
            notify_safely(*s.query, make_error_code(boost::system::errc::not_enough_memory));
            broker.async_pool().drop_client(s.client);
        }
    }
}

void issue_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                         std::shared_ptr<async_query> query)
{
    if (!query) return;
    try {
        error_code ec;
        auto c = h.broker().get_async_client(endpoint, context, ec);
        if (!c) {
            if (!ec) ec = make_error_code(boost::system::errc::resource_unavailable_try_again);
            notify_safely(*query, ec);
            return;
        }
        dispatch_async(h.broker(), std::move(c), query);
    } catch (const std::bad_alloc&) {
        notify_safely(*query, make_error_code(boost::system::errc::not_enough_memory));
    } catch (const std::exception& e) {
        log_message(level::error, "caught exception in dispatch: {}", e.what());
        notify_safely(*query, make_error_code(zdr::client::error::unknown));
    }
}

void issue_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                         chord::chord_message request, std::shared_ptr<completion_function> completion,
                         payload_list payloads, bool idempotent)
{
    std::shared_ptr<async_query> q;
    try {
        q = make_async_query(std::move(request), std::move(payloads), completion,
                             std::make_shared<chord::chord_message>(), idempotent);
    } catch (const std::bad_alloc&) {
        if (completion)
            (void)(*completion)(operation_result{make_error_code(boost::system::errc::not_enough_memory), nullptr});
        return;
    }
    issue_async_request(h, endpoint, context, std::move(q));
}

void post_async_request(handle& h, const network::tcp_endpoint& endpoint, const char* context,
                        std::shared_ptr<async_query> query)
{
    boost::asio::post(h.io_context(), [&h, endpoint, context, query = std::move(query)]() mutable {
        issue_async_request(h, endpoint, context, std::move(query));
    });
}

} // namespace zdr::client
