#include "zdr/client/routing/node_batches.hpp"

#include <limits>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/network/final_error.hpp"
#include "zdr/serialization/reply_readers.hpp"

namespace zdr::client::routing {

namespace {

using log::level;
using log::detail::log_message;

constexpr std::uint32_t local_origin = zdr_e_origin_system_local;

// Longest single wait: keeps now + wait far from the clock's overflow.
constexpr std::int64_t max_wait_ms = std::int64_t{1} << 40;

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

// ---------------------------------------------------------------- grouping

node_group* group_map::find(const zdr::id& node) noexcept
{
    auto it = std::lower_bound(groups_.begin(), groups_.end(), node,
                               [](const node_group& g, const zdr::id& key) { return g.node < key; });
    return it != groups_.end() && it->node == node ? &*it : nullptr;
}

std::pair<node_group*, bool> group_map::emplace(const zdr::id& node)
{
    auto it = std::lower_bound(groups_.begin(), groups_.end(), node,
                               [](const node_group& g, const zdr::id& key) { return g.node < key; });
    if (it != groups_.end() && it->node == node) return {&*it, false};
    it = groups_.insert(it, node_group{node, {}});
    return {&*it, true};
}

error_code group_by_entry(grouping_record& record, std::string name, chord::chord_carrier_request request)
{
    chord::node_info node;
    if (record.ring.empty() || !chord::node_ring_successor(record.ring, node, request.id))
        return make_error_code(chord::error::unstable_ring);
    auto [group, made] = record.groups.emplace(node.id);
    (void)made;
    group->batch.names.push_back(std::move(name));
    group->batch.requests.push_back(std::move(request));
    return {};
}

chord::chord_carrier_request make_carrier_request(const zdr::id& routing_id, std::uint64_t index,
                                                  const zdr::uuid& context, std::uint16_t flags,
                                                  const client_request& payload)
{
    chord::chord_carrier_request r;
    r.id = routing_id;
    r.index = index;
    r.uuid = context;
    r.flags = flags;
    r.count = 1;
    r.payload_kind = payload.payload_kind;
    r.payload = zdr::slice{payload.payload.data(), payload.payload.size()};
    return r;
}

std::vector<chord::node_info> make_node_list(const grouping_record& record)
{
    std::vector<chord::node_info> nodes;
    nodes.reserve(record.ring.size());
    for (const chord::arc& a : record.ring) nodes.push_back(a.node);
    return nodes;
}

void shuffle_nodes(handle& h, std::vector<chord::node_info>& nodes)
{
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const std::uint64_t m = i + 1;
        std::uint64_t x = 0;
        do {
            x = h.next_shuffle();
        } while (!(x / m < top / m || top % m == i));
        const std::size_t k = static_cast<std::size_t>(x % m);
        if (k != i) std::swap(nodes[i], nodes[k]);
    }
}

void attach_request_context(handle& h, grouping_record& record)
{
    chord::request_context context;
    h.fetch_status(context);
    if (context.empty()) return;
    for (node_group& g : record.groups)
        for (chord::chord_carrier_request& r : g.batch.requests) chord::attach_request_context(r, context);
}

// -------------------------------------------------------------- completions

completion_base::completion_base(std::uint64_t client_id, client_ptr client, network::client_pool* pool)
    : client_id_{client_id}, client_{std::move(client)}, pool_{pool}, reply_{std::make_shared<chord::chord_message>()}
{}

void completion_base::fulfil(const error_detail& d) noexcept
{
    try {
        promise_.set_value(d);
    } catch (const std::future_error& e) {
        log_message(level::error, "node request completed twice: {}", e.what());
    }
}

error_code completion_base::on_reply(const error_code& transport, std::shared_ptr<const zdr::buffer> held)
{
    error_detail d;
    {
        std::lock_guard guard{mutex_};
        if (finished_) return transport;
        // From here on no shutdown touches the client: it is about to go back
        // to its pool, where another operation may take it.
        finished_ = true;
        if (transport.failed()) {
            d = detail_of(transport, local_origin);
        } else if (abandoned_) {
            d = detail_of(make_error_code(network::error::session_timeout), local_origin);
        } else {
            held_ = std::move(held);
            try {
                d = check_reply();
            } catch (...) {
                d = exception_detail(std::current_exception());
            }
        }
        // Only after the consume step: the decoded reply may refer to the
        // session's own buffers, which the client's next user overwrites.
        if (pool_ != nullptr && client_) {
            if (transport.failed())
                pool_->drop_client(client_);
            else
                pool_->return_client(client_);
        }
    }
    fulfil(d);
    return d.error;
}

void completion_base::shutdown_if_in_flight()
{
    std::lock_guard guard{mutex_};
    if (finished_ || !client_) return;
    shutdown_requested_ = true;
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

void completion_base::abandon()
{
    std::lock_guard guard{mutex_};
    abandoned_ = true;
}

namespace {

// One exchange of a completion's message, replayed once on a fresh client
// when the pooled connection turned out to be dead.
struct exchange : std::enable_shared_from_this<exchange> {
    std::shared_ptr<completion_base> c;
    std::shared_ptr<chord::chord_message> message;
    std::shared_ptr<void> keep;
    bool idempotent = true;
    client_ptr client;
    bool was_connected = false;
    bool written = false;
    bool replayed = false;

    void start()
    {
        auto self = shared_from_this();
        boost::asio::post(client->session().strand(), [self] {
            self->guarded([&] {
                self->was_connected = self->client->connected();
                if (self->was_connected) {
                    self->send();
                    return;
                }
                self->client->async_connect([self](const error_code& ec) {
                    self->guarded([&] {
                        if (ec.failed()) return self->fail(ec);
                        self->send();
                    });
                });
            });
        });
    }

    void send()
    {
        auto self = shared_from_this();
        client->session().async_send_frame(client->send_keys(), client->body_mode(), *message,
                                           [self](const error_code& ec) {
                                               self->guarded([&] {
                                                   if (ec.failed()) return self->fail(ec);
                                                   self->written = true;
                                                   self->receive();
                                               });
                                           });
    }

    void receive()
    {
        auto self = shared_from_this();
        client->session().async_receive_frame([self](error_code ec, std::shared_ptr<zdr::buffer> frame) {
            self->guarded([&] {
                if (ec.failed()) return self->fail(ec);
                network::client::request_result r = self->client->decode_reply(std::move(frame), *self->c->reply());
                if (r.error.failed()) return self->fail(r.error);
                self->c->on_reply({}, std::move(r.buffer));
            });
        });
    }

    // A connection that was already open may have been closed by the node
    // while idle: one more try on a fresh client, unless the request may
    // have been applied (a write whose frame went out) or the failure is one
    // a new connection cannot cure (our own shutdown among them).
    void fail(const error_code& ec)
    {
        const bool replay = !replayed && was_connected && !network::is_final_error(ec) && (idempotent || !written);
        if (replay) {
            error_code pool_error;
            client_ptr fresh = c->replace_client(client, pool_error);
            if (fresh) {
                replayed = true;
                written = false;
                client = std::move(fresh);
                start();
                return;
            }
        }
        c->on_reply(ec, {});
    }

    template <typename Step>
    void guarded(Step&& step)
    {
        try {
            step();
        } catch (...) {
            const error_detail d = exception_detail(std::current_exception());
            c->on_reply(d.error, {});
        }
    }
};

} // namespace

client_ptr completion_base::replace_client(const client_ptr& failed, error_code& ec)
{
    {
        std::lock_guard guard{mutex_};
        if (finished_ || shutdown_requested_ || pool_ == nullptr || client_ != failed) return {};
    }
    pool_->drop_client(failed);
    // Outside the lock: the pool may make us wait for a client.
    client_ptr fresh = pool_->get_client(failed->endpoint(), failed->context(), ec);
    std::lock_guard guard{mutex_};
    if (!fresh || finished_ || shutdown_requested_) {
        if (fresh) pool_->return_client(fresh);
        client_.reset(); // dropped above; nothing to give back
        return {};
    }
    client_ = fresh;
    return fresh;
}

void start_exchange(std::shared_ptr<completion_base> c, std::shared_ptr<chord::chord_message> message,
                    std::shared_ptr<void> keep, bool idempotent)
{
    auto x = std::make_shared<exchange>();
    x->client = c->client();
    x->c = std::move(c);
    x->message = std::move(message);
    x->keep = std::move(keep);
    x->idempotent = idempotent;
    x->start();
}

namespace {

// Waits at most `ms` (0 or less: a look without waiting).
bool wait_ready(std::future<error_detail>& f, std::int64_t ms)
{
    const std::int64_t bounded = std::clamp<std::int64_t>(ms, 0, max_wait_ms);
    return f.wait_for(std::chrono::milliseconds{bounded}) == std::future_status::ready;
}

} // namespace

void wait_reply_results(completion_list::iterator first, completion_list::iterator last,
                        std::vector<error_code>& results, std::int64_t timeout_ms)
{
    results.assign(static_cast<std::size_t>(last - first), error_code{});
    std::size_t i = 0;
    for (auto it = first; it != last; ++it, ++i) {
        completion_base& c = **it;
        std::future<error_detail> f = c.take_future();
        const auto wait = [&f](std::chrono::milliseconds ms) { return wait_ready(f, ms.count()); };
        const std::chrono::milliseconds timeout{std::max<std::int64_t>(timeout_ms, 0)};
        const bool ready = client::wait_or_abort(
            wait, [&c] { c.shutdown_if_in_flight(); }, timeout);
        if (!ready) {
            c.abandon();
            if (!wait_ready(f, 0)) {
                log_message(level::error, "node request at client id {} did not end after its session was shut down",
                            c.client_id());
                results[i] = make_error_code(network::error::session_timeout);
                continue;
            }
        }
        results[i] = f.get().error;
    }
}

error_code collect_reply_results2(completion_list& completions, std::int64_t timeout_ms)
{
    if (completions.empty()) return {};
    std::vector<error_code> results;
    wait_reply_results(completions.begin(), completions.end(), results, timeout_ms);
    completions.clear();
    return client::first_failure(results);
}

std::int64_t request_timeout_ms(handle& h) noexcept { return h.get_option_value().second; }

zdr_error_t drop_ring_on_connection_error(handle& h, zdr_error_t code)
{
    if (is_failure(code) && error_origin(code) == zdr_e_origin_connection) h.cluster().clear_arcs();
    return code;
}

zdr_error_t drop_ring_on_connection_error2(handle& h, const error_code& ec)
{
    if (!ec.failed()) return zdr_e_ok;
    return drop_ring_on_connection_error(h, to_api_error(ec, local_origin));
}

} // namespace zdr::client::routing
