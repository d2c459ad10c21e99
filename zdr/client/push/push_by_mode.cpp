#include "zdr/client/push/push_by_mode.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/dispatch.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/node_trace.hpp"
#include "zdr/client/push/async_push_tracker.hpp"
#include "zdr/client/push/coded_symbol_steps.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/shard_plan.hpp"
#include "zdr/client/push/shard_request.hpp"
#include "zdr/client/push/table_schemas.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/seh.hpp"
#include "zdr/time/size_text.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using routing::error_code;

// What a node's replies are folded into: the handle's trace and, in a
// transaction, the entries the nodes acknowledged.
struct push_reply_state {
    node_trace* trace = nullptr;
    transaction* tx = nullptr;
};

struct push_policy {
    using state_type = push_reply_state;
    // A push is a write: never sent a second time once it may have arrived.
    static constexpr bool idempotent = false;
    // Every group of a push goes out once: its message takes the requests'
    // contexts (the replies are read against the names and entry ids).
    static constexpr bool sends_batches_once = true;
    // A push's messages are large: each node's is compressed and sealed on a
    // loop thread of its own, side by side.
    static constexpr bool starts_sends_apart = true;

    static error_code consume(state_type& state, const routing::carrier_batch& batch,
                              const chord::carrier_replies& replies)
    {
        error_code first;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const auto& result = replies[i].result;
            if (state.trace != nullptr) trace_node_record(*state.trace, result);
            if (!result.error.failed()) {
                if (state.tx != nullptr) state.tx->record_entry(batch.names[i], batch.requests[i]);
            } else if (!first.failed()) {
                first = result.error;
            }
        }
        return first;
    }
};

using shared_payloads = routing::shared_payloads;

// Counts one asynchronous batch in the handle's tracker while it lives.
class tracked_batch {
public:
    explicit tracked_batch(async_push_tracker& t) : tracker_{&t} { tracker_->begin(); }
    tracked_batch(tracked_batch&& o) noexcept : tracker_{std::exchange(o.tracker_, nullptr)} {}
    tracked_batch(const tracked_batch&) = delete;
    ~tracked_batch()
    {
        if (tracker_ != nullptr) tracker_->end();
    }

private:
    async_push_tracker* tracker_;
};

// Everything the requests of one asynchronous batch refer to; kept alive by
// the dispatch task and by every exchange in flight.
struct async_sender_wrapper {
    explicit async_sender_wrapper(tracked_batch t) : guard{std::move(t)} {}
    routing::grouping_record record;
    push_reply_state state;
    pending_completions completions;
    tracked_batch guard; // last member: the count drops after everything else went
};

struct async_task_data {
    handle* h;
    chord::ring_vector ring;
    routing::carrier_batch batch;
    shared_payloads payloads;
};

void async_push_dispatch(async_task_data& data, std::shared_ptr<async_sender_wrapper> wrapper)
{
    const sys::seh_translation_scope translation;
    try {
        wrapper->state.trace = &data.h->trace();
        auto& record = wrapper->record;
        record.ring = std::move(data.ring);
        record.payloads = std::move(data.payloads);
        for (std::size_t i = 0; i < data.batch.names.size(); ++i) {
            if (const error_code ec =
                    routing::group_by_entry(record, std::move(data.batch.names[i]), std::move(data.batch.requests[i]));
                ec.failed()) {
                log::detail::log_message(log::level::error, "asynchronous push: cannot group its requests: {}",
                                         ec.message());
                return;
            }
        }
        network::client_pool& pool = data.h->broker().async_pool();
        const auto nodes = routing::make_node_list(record);
        wrapper->completions.reserve(nodes.size());
        for (const chord::node_info& node : nodes) {
            routing::node_group* group = record.groups.find(node.id);
            if (group == nullptr) continue;
            error_code ec;
            client_ptr client = pool.get_client(node.endpoint, "async sender wrapper", ec);
            if (!client) {
                log::detail::log_message(log::level::error, "asynchronous push: no client for a node: {}",
                                         ec.failed() ? ec.message() : std::string{"unavailable"});
                // The requests already started are cut short; their
                // completions keep the wrapper alive until they ran.
                for (const auto& started : wrapper->completions) started->shutdown_if_in_flight();
                return;
            }
            auto completion = make_batch_completion<push_policy>(std::move(client), &wrapper->state, &group->batch);
            wrapper->completions.push_back(completion);
            post_node_send(*data.h, std::move(completion), batch_message<push_policy>(group->batch), {},
                           push_policy::idempotent, wrapper);
        }
    } catch (const std::exception& e) {
        log::detail::log_message(log::level::error, "caught exception in dispatch: {}", std::string_view{e.what()});
    } catch (...) {
        log::detail::log_message(log::level::error, "caught unknown exception in dispatch");
    }
}

struct push_context {
    push_context(handle& owner, const transaction_token& t) : h{owner}, token{t} {}

    handle& h;
    const transaction_token& token;
    std::uint64_t limit = 0;
    zdr_exp_batch_options_t options{};
    transaction* tx = nullptr;
    shared_payloads payloads;
    routing::carrier_batch pending;
    chord::request_context properties; // the client's, with the push's mode and flags
    // Whether the handle held client properties when the push began: a batch
    // sent at once then carries them in place of the push's own.
    bool client_properties = false;
    // Set for a batch sent at once with client properties: its requests are
    // prepared without properties of their own, which would only be replaced
    // by the handle's when the batch is sent.
    bool sender_attaches_context = false;
    // Set while the push's requests may send value arrays in place.
    const value_loan* loan = nullptr;

    [[nodiscard]] bool asynchronous() const noexcept
    {
        return (options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH) != 0;
    }
    void clear_pending() noexcept
    {
        pending.clear();
        payloads.clear();
    }
};

zdr_error_t send_pending_at_once(push_context& ctx)
{
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = ctx.token.ring;
    // The pending requests and payloads move into the record, and the
    // pending batch is emptied whatever happens.
    record->payloads = std::move(ctx.payloads);
    error_code grouped;
    for (std::size_t i = 0; i < ctx.pending.names.size() && !grouped.failed(); ++i)
        grouped = routing::group_by_entry(*record, std::move(ctx.pending.names[i]), std::move(ctx.pending.requests[i]));
    ctx.clear_pending();
    if (grouped.failed()) return to_api_error(grouped, zdr_e_origin_system_local);
    push_reply_state state{&ctx.h.trace(), ctx.tx};
    if (const error_code ec = run_node_request_batch<push_policy>(ctx.h, record, state); ec.failed())
        return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

prepared_request prepare_request(const push_context& ctx, std::uint64_t index, const shard_request& request);

// The chunked path, streamed: the pending batch goes out in waves as its
// requests are serialised, so that compression, sealing, the socket writes
// and the nodes' work overlap the calling thread's serialisation of the
// requests that follow. Every wave is issued before the first wait (a failed
// wave never holds back the ones after it), each request keeps the push's
// own properties, and the first failure in admission order is the result.
// Compressed, the waves do not wait for their requests to be serialised:
// each message is serialised by the job that compresses and sends it
// (send_wave_made_in_jobs), and every wave is on the board at once.
class streamed_batch {
public:
    // `count` requests will be admitted; at most about eight waves of at most
    // `chunk` requests each (more only when `count` needs more chunks), and
    // no more waves than the pool gives connections to one node: a wave
    // beyond them would wait for a connection to come back. Uncompressed,
    // the opening wave is a quarter of the others, so that the wire starts as
    // soon as a few requests are serialised instead of waiting for a whole
    // wave's.
    //
    // With `at_once`, the waves carry a batch that would otherwise go at once
    // and keep what that send gives it: every request takes the handle's
    // context when it holds one, the replies are collected together within
    // one time-out, and failures are reported with that send's origin;
    // `max_waves` bounds the waves below the usual eight.
    streamed_batch(push_context& ctx, std::size_t count, std::size_t chunk, std::size_t max_waves = waves_wanted,
                   bool at_once = false)
        : ctx_{ctx}, state_{&ctx.h.trace(), ctx.tx}, at_once_{at_once}, compressing_{ctx.h}
    {
        const std::size_t waves = std::clamp<std::uint64_t>(ctx.h.broker().async_pool().per_endpoint_limit(), 1,
                                                            std::clamp<std::size_t>(max_waves, 1, waves_wanted));
        const std::size_t even = std::clamp<std::size_t>((count + waves - 1) / waves, 1, chunk);
        opening_ = wave_ = even;
        // Compressed waves are all on the board at once, each message a job
        // of its own: even waves share the threads best (one short job
        // would only leave a thread a long one more to do at the end).
        if (waves < 2 || compresses()) return;
        // The opening wave only where the others still take the rest
        // without a wave more.
        const std::size_t opening = std::max<std::size_t>(even / 4, 1);
        const std::size_t rest = count > opening ? count - opening : 0;
        const std::size_t others = (rest + waves - 2) / (waves - 1);
        if (others > chunk) return;
        opening_ = opening;
        wave_ = std::max<std::size_t>(others, 1);
    }
    streamed_batch(const streamed_batch&) = delete;
    streamed_batch& operator=(const streamed_batch&) = delete;
    // Left early (a request that does not serialise, an exception): the
    // waves in flight refer to this object's state.
    ~streamed_batch()
    {
        try {
            abandon();
        } catch (...) {
            log::detail::log_message(log::level::error, "batch push: could not wait for the requests in flight");
        }
    }

    // The requests of the wave that starts at request `first`.
    [[nodiscard]] std::size_t wave_size(std::size_t first) const noexcept
    {
        return first == 0 ? opening_ : wave_;
    }

    // Sends the pending requests as one wave and empties the pending batch.
    [[nodiscard]] zdr_error_t send_wave()
    {
        push_context& ctx = ctx_;
        if (ctx.pending.names.empty()) return zdr_e_ok;
        auto& w = waves_.emplace_back();
        w.record = std::make_shared<routing::grouping_record>();
        w.record->ring = ctx.token.ring;
        w.record->payloads = std::move(ctx.payloads);
        for (std::size_t i = 0; i < ctx.pending.names.size(); ++i)
            if (const error_code ec = routing::group_by_entry(*w.record, std::move(ctx.pending.names[i]),
                                                              std::move(ctx.pending.requests[i]));
                ec.failed()) {
                abandon();
                return to_api_error(ec, zdr_e_origin_system_local);
            }
        ctx.clear_pending();
        if (at_once_) routing::attach_request_context(ctx.h, *w.record);
        auto nodes = routing::make_node_list(*w.record);
        // In place of a batch sent at once, each wave's messages go in the
        // shuffled node order that send would give them.
        if (at_once_) routing::shuffle_nodes(ctx.h, nodes);
        if (const error_code ec = send_grouped_requests<push_policy>(ctx.h, w.record, nodes, state_, w.completions,
                                                                     compresses() ? &compressing_ : nullptr);
            ec.failed()) {
            abandon();
            return to_api_error(ec, at_once_ ? zdr_e_origin_system_remote : zdr_e_origin_system_local);
        }
        return zdr_e_ok;
    }

    // A compressed wave of requests [first, last) of `requests`, none of them
    // serialised yet: one message per node that owns some of them (in the
    // order send_wave would give), each made by the job that compresses and
    // sends it. The requests of a node stay in their order, with the same
    // carriers and contexts as admitted requests would have; a request that
    // does not serialise fails its node's message, locally.
    [[nodiscard]] zdr_error_t send_wave_made_in_jobs(std::span<const shard_request> requests, std::size_t first,
                                                     std::size_t last)
    {
        push_context& ctx = ctx_;
        if (first >= last) return zdr_e_ok;
        const chord::ring_vector& ring = ctx.token.ring;
        std::vector<chord::node_info> nodes = routing::make_node_list(ring);
        if (at_once_) routing::shuffle_nodes(ctx.h, nodes);
        std::vector<std::vector<std::size_t>> of_node(nodes.size());
        for (std::size_t i = first; i < last; ++i) {
            chord::node_info owner;
            const bool owned = chord::node_ring_successor(ring, owner, zdr::id_of_name(requests[i].shard_entry_name));
            const auto at = std::find_if(nodes.begin(), nodes.end(),
                                         [&](const chord::node_info& n) { return owned && n.id == owner.id; });
            if (at == nodes.end()) {
                abandon();
                return to_api_error(make_error_code(chord::error::unstable_ring), zdr_e_origin_system_local);
            }
            of_node[static_cast<std::size_t>(at - nodes.begin())].push_back(i);
        }
        // A batch sent at once gives every request the handle's context,
        // read here once for all of the wave's messages.
        std::shared_ptr<const chord::request_context> context;
        if (at_once_) {
            auto c = std::make_shared<chord::request_context>();
            ctx.h.fetch_status(*c);
            if (!c->empty()) context = std::move(c);
        }
        auto& w = waves_.emplace_back();
        network::client_pool& pool = ctx.h.broker().async_pool();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (of_node[k].empty()) continue;
            error_code ec;
            client_ptr client = pool.get_client(nodes[k].endpoint, "grouped requests on ring", ec);
            if (!client) {
                if (!ec.failed()) ec = make_error_code(boost::system::errc::resource_unavailable_try_again);
                abandon();
                return to_api_error(ec, at_once_ ? zdr_e_origin_system_remote : zdr_e_origin_system_local);
            }
            // The node's own record: its message's payloads and the batch
            // its replies are read against, filled by the job alone.
            auto record = std::make_shared<routing::grouping_record>();
            node_group* group = record->groups.emplace(nodes[k].id).first;
            auto completion = make_batch_completion<push_policy>(std::move(client), &state_, &group->batch);
            w.completions.push_back(completion);
            compressed_sends::message_maker make =
                [&ctx, requests, indexes = std::move(of_node[k]), group, r = record.get(),
                 context](chord::chord_message& message) -> error_code {
                r->payloads.reserve(indexes.size());
                group->batch.names.reserve(indexes.size());
                group->batch.requests.reserve(indexes.size());
                for (const std::size_t i : indexes) {
                    prepared_request p = prepare_request(ctx, i, requests[i]);
                    if (p.error.failed()) return p.error;
                    r->payloads.push_back(std::move(p.buffer));
                    group->batch.names.push_back(std::move(p.entry_name));
                    group->batch.requests.push_back(std::move(p.carrier));
                }
                if (context)
                    for (chord::chord_carrier_request& request : group->batch.requests)
                        chord::attach_request_context(request, *context);
                message = batch_message<push_policy>(group->batch);
                return {};
            };
            compressing_.add(std::move(completion), std::move(make), push_policy::idempotent, std::move(record));
        }
        return zdr_e_ok;
    }

    // Waits for every wave; the first failed wave's code.
    [[nodiscard]] zdr_error_t collect()
    {
        // The messages no loop thread took yet are compressed here rather
        // than waited for.
        compressing_.run_waiting();
        zdr_error_t result = zdr_e_ok;
        if (at_once_) {
            pending_completions all;
            for (auto& w : waves_) all.insert(all.end(), w.completions.begin(), w.completions.end());
            const error_code ec = collect_reply_results2(all, routing::request_timeout(ctx_.h), ctx_.h.clock());
            for (auto& w : waves_) w.completions.clear();
            waves_.clear();
            return to_api_error(ec, zdr_e_origin_system_remote);
        }
        for (auto& w : waves_) {
            const error_code ec =
                collect_reply_results2(w.completions, routing::request_timeout(ctx_.h), ctx_.h.clock());
            if (ec.failed() && result == zdr_e_ok) result = to_api_error(ec, zdr_e_origin_connection);
        }
        waves_.clear();
        return result;
    }

    static constexpr std::size_t waves_wanted = 8;

private:
    struct wave {
        std::shared_ptr<routing::grouping_record> record;
        pending_completions completions;
    };

    // A wave could not go out: the waves in flight are cut short and waited
    // for, so that nothing refers to this call's state once it returns.
    void abandon()
    {
        compressing_.cancel();
        for (auto& w : waves_)
            for (const auto& completion : w.completions) completion->shutdown_if_in_flight();
        for (auto& w : waves_) wait_all_replies(w.completions, routing::request_timeout(ctx_.h), ctx_.h.clock());
        waves_.clear();
        ctx_.clear_pending();
    }

    push_context& ctx_;
    push_reply_state state_;
    bool at_once_ = false;
    std::size_t opening_ = 1;
    std::size_t wave_ = 1;
    std::vector<wave> waves_;
    // The waves' messages, compressed by whichever thread is free before
    // they take their connection (declared last: cancelled first).
    compressed_sends compressing_;

    [[nodiscard]] bool compresses() const noexcept { return ctx_.h.compression() != 0; }
};

zdr_error_t hand_over_async(push_context& ctx)
{
    auto wrapper = std::make_shared<async_sender_wrapper>(tracked_batch{ctx.h.extension<async_push_tracker>()});
    auto data = std::make_shared<async_task_data>();
    data->h = &ctx.h;
    data->ring = ctx.token.ring;
    data->batch = std::move(ctx.pending);
    data->payloads = std::move(ctx.payloads);
    ctx.clear_pending();
    boost::asio::dispatch(ctx.h.io_context(),
                          [data, wrapper]() mutable { async_push_dispatch(*data, std::move(wrapper)); });
    return zdr_e_ok;
}

std::size_t chunk_of(handle& h) noexcept
{
    return h.chunk_size() == 0 ? 1 : static_cast<std::size_t>(h.chunk_size());
}

zdr_error_t exp_batch_push_send(push_context& ctx)
{
    if (ctx.pending.names.empty()) return zdr_e_ok;
    if (ctx.asynchronous()) return hand_over_async(ctx);
    return send_pending_at_once(ctx);
}

// The request's payload and carrier, ready for the pending batch as request
// `index` of it. Reads only what the push set up before its first request,
// so the requests of a batch are prepared on several threads at once.
prepared_request prepare_request(const push_context& ctx, std::uint64_t index, const shard_request& request)
{
    std::uint16_t flags = 0;
    if (ctx.tx != nullptr) flags |= chord::flag_transaction;
    if ((ctx.options.push_flags & ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH) != 0) flags |= chord::flag_grouped;
    const zdr::uuid stamp = ctx.tx != nullptr ? ctx.token.transaction : zdr::uuid{};
    if (ctx.sender_attaches_context) return shard_request_to_bare_carrier(index, stamp, flags, request, ctx.loan);
    if (request.table_context != nullptr)
        return shard_request_to_carrier_in_table(*request.table_context, index, stamp, flags, request, ctx.loan);
    return shard_request_to_carrier(ctx.properties, index, stamp, flags, request, ctx.loan);
}

zdr_error_t admit(push_context& ctx, prepared_request&& prepared)
{
    if (prepared.error.failed()) return to_api_error(prepared.error, zdr_e_origin_system_local);
    ctx.pending.names.push_back(std::move(prepared.entry_name));
    ctx.pending.requests.push_back(std::move(prepared.carrier));
    ctx.payloads.push_back(std::move(prepared.buffer));
    return zdr_e_ok;
}

// The requests of one pending batch, prepared in small groups spread over
// the event loop's threads while the calling thread admits and sends them
// in order. Small groups keep a helper that started late (or whose thread
// was busy sending) from holding back a wave for long: the calling thread
// prepares every group nobody has claimed yet. A batch the calling thread
// sends itself, when every request is ready (at once to a ring of one
// node), takes every helper: no send of the loop's waits behind them.
class prepared_requests {
public:
    prepared_requests(push_context& ctx, std::span<const shard_request> requests, bool sent_by_caller = false)
        : prepared_(requests.size()),
          work_{sent_by_caller || ctx.h.compression() != 0 ? worker_threads::of(ctx.h)
                                                           : worker_threads::of(ctx.h).beside_sends(),
                (requests.size() + group - 1) / group,
                [this, &ctx, requests](std::size_t g) {
                    const std::size_t last = std::min(requests.size(), (g + 1) * group);
                    for (std::size_t i = g * group; i < last; ++i) prepared_[i] = prepare_request(ctx, i, requests[i]);
                }}
    {}

    // Admits requests [first, last) into the pending batch, in order.
    [[nodiscard]] zdr_error_t admit_range(push_context& ctx, std::size_t first, std::size_t last)
    {
        for (std::size_t g = first / group; g * group < last; ++g) work_.finish(g);
        for (std::size_t i = first; i < last; ++i)
            if (const zdr_error_t admitted = admit(ctx, std::move(prepared_[i])); is_failure(admitted))
                return admitted;
        return zdr_e_ok;
    }

private:
    static constexpr std::size_t group = 8;

    std::vector<prepared_request> prepared_;
    fan_out work_; // last: its jobs write into prepared_, and it waits for them when destroyed
};

// The sends of one batch still in flight when it is left early (a
// preparation that threw): they refer to the caller's reply state, so they
// are cut short and waited for before it goes.
class in_flight_guard {
public:
    in_flight_guard(handle& h, pending_completions& completions) : h_{h}, completions_{completions} {}
    in_flight_guard(const in_flight_guard&) = delete;
    in_flight_guard& operator=(const in_flight_guard&) = delete;
    ~in_flight_guard()
    {
        if (completions_.empty()) return;
        try {
            for (const auto& completion : completions_) completion->shutdown_if_in_flight();
            wait_all_replies(completions_, routing::request_timeout(h_), h_.clock());
        } catch (...) {
            log::detail::log_message(log::level::error, "batch push: could not wait for the requests in flight");
        }
    }

private:
    handle& h_;
    pending_completions& completions_;
};

// A batch sent at once to a ring of several nodes: the same messages, in the
// same shuffled node order, as grouping the whole batch and sending every
// group (one message per node, each request with the handle's context), but
// the requests are prepared node after node in that order and each node's
// message leaves as soon as its own requests are ready, instead of every
// message waiting for the whole batch; the last node's message goes out on
// the calling thread, as to a ring of one node. The replies are collected
// within one request time-out from the start of the sends. False in `taken` when a request
// has no node in the ring: the caller's path then reports it.
zdr_error_t push_at_once_per_node(push_context& ctx, std::span<const shard_request> requests, bool& taken)
{
    taken = false;
    const chord::ring_vector& ring = ctx.token.ring;
    std::vector<zdr::id> node_of(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        chord::node_info node;
        if (!chord::node_ring_successor(ring, node, zdr::id_of_name(requests[i].shard_entry_name)))
            return zdr_e_ok;
        node_of[i] = node.id;
    }
    taken = true;
    std::vector<chord::node_info> nodes = routing::make_node_list(ring);
    routing::shuffle_nodes(ctx.h, nodes);

    // Request indexes node after node in send order, each node's in batch
    // order (the order grouping keeps); `ends[k]` closes node k's run.
    std::vector<std::size_t> order;
    order.reserve(requests.size());
    std::vector<std::size_t> ends;
    ends.reserve(nodes.size());
    for (const chord::node_info& node : nodes) {
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (node_of[i] == node.id) order.push_back(i);
        ends.push_back(order.size());
    }

    constexpr std::size_t group = 8;
    push_reply_state state{&ctx.h.trace(), ctx.tx};
    std::vector<prepared_request> prepared(requests.size());
    pending_completions completions;
    const in_flight_guard guard{ctx.h, completions};
    fan_out work{worker_threads::of(ctx.h).beside_sends(), (order.size() + group - 1) / group,
                 [&](std::size_t g) {
                     const std::size_t last = std::min(order.size(), (g + 1) * group);
                     for (std::size_t p = g * group; p < last; ++p)
                         prepared[order[p]] = prepare_request(ctx, order[p], requests[order[p]]);
                 }};

    // The last node to send to is sent to by this thread, which then waits
    // for that reply itself: no hand-off to a loop thread for its message,
    // nor a wake-up from one for its answer, while the other nodes' messages
    // are in flight.
    std::size_t last_node = nodes.size();
    for (std::size_t k = 0, begin = 0; k < nodes.size(); begin = ends[k++])
        if (ends[k] != begin) last_node = k;
    error_code sent, last_sent;
    network::wait_clock& clock = ctx.h.clock();
    const auto started = clock.now();
    for (std::size_t k = 0, begin = 0; k < nodes.size() && !sent.failed(); begin = ends[k++]) {
        const std::size_t end = ends[k];
        if (begin == end) continue;
        for (std::size_t g = begin / group; g * group < end; ++g) work.finish(g);
        auto record = std::make_shared<routing::grouping_record>();
        record->ring = ring;
        record->payloads.reserve(end - begin);
        for (std::size_t p = begin; p < end; ++p) {
            prepared_request& r = prepared[order[p]];
            if (r.error.failed()) return to_api_error(r.error, zdr_e_origin_system_local);
            record->payloads.push_back(std::move(r.buffer));
            if (const error_code ec = routing::group_by_entry(*record, std::move(r.entry_name), std::move(r.carrier));
                ec.failed())
                return to_api_error(ec, zdr_e_origin_system_local);
        }
        routing::attach_request_context(ctx.h, *record);
        if (k == last_node)
            last_sent = run_single_node_batch<push_policy>(ctx.h, *record, nodes[k], state);
        else
            sent = send_grouped_requests<push_policy>(ctx.h, record, {nodes[k]}, state, completions);
    }
    // Every reply within one request time-out from the start of the sends, the last
    // node's wait included.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    const error_code collected = collect_reply_results2(
        completions, std::max(routing::request_timeout(ctx.h) - waited, std::chrono::milliseconds{0}), clock);
    // The first failure in send order: a node that could not be sent to,
    // else the nodes answered through the loop, else the last node.
    if (const error_code ec = sent.failed() ? sent : collected.failed() ? collected : last_sent; ec.failed())
        return to_api_error(ec, zdr_e_origin_system_remote);
    return zdr_e_ok;
}

// Admits the requests as one pending batch and sends it: streamed in waves
// when it is more than a chunk and the push waits for its replies, else
// as one batch (at once, or handed to the event loop).
// Bodies of at least this many bytes (by the requests' estimates) per
// message are worth compressing apart: one LZ4 stream of a message is
// compressed on one thread, and a message more costs a frame and a reply.
constexpr std::uint64_t compressed_wave_bytes = std::uint64_t{256} << 10;

// The waves a batch sent at once is cut into so that its compression runs
// on several of the event loop's threads, beside the nodes' reading of the
// waves before: one (the batch goes at once) without compression or below
// two waves' worth of bytes. Each wave leaves as one message per node it
// reaches, so on a ring of several nodes the bytes of a wave are the
// batch's share of one node: every message stays worth compressing apart,
// and the ring's messages together give every loop thread one to compress
// from the first wave on, instead of one message per node compressed only
// once the whole batch is serialised.
std::size_t compressed_waves(push_context& ctx, std::size_t requests, std::uint64_t bytes) noexcept
{
    if (ctx.h.compression() == 0 || requests < 2) return 1;
    const std::uint64_t nodes = std::max<std::uint64_t>(ctx.token.ring.size(), 1);
    return static_cast<std::size_t>(std::max<std::uint64_t>(
        std::min<std::uint64_t>({bytes / nodes / compressed_wave_bytes, requests, streamed_batch::waves_wanted}),
        1));
}

zdr_error_t push_one_batch(push_context& ctx, std::span<const shard_request> requests, std::uint64_t bytes)
{
    const std::size_t chunk = chunk_of(ctx.h);
    // Sent at once, unless the batch is one compressed message per node too
    // large for one thread each (it goes in waves that carry the same
    // requests with the same contexts) or, uncompressed, one of several
    // nodes' messages (each node's leaves when it is ready).
    std::size_t waves = 1;
    // Every path of a batch sent at once attaches the handle's context to
    // each request (when it holds one), in place of what the request had.
    ctx.sender_attaches_context = ctx.client_properties && !ctx.asynchronous() && requests.size() <= chunk;
    if (!ctx.asynchronous() && requests.size() <= chunk) {
        waves = compressed_waves(ctx, requests.size(), bytes);
        if (ctx.token.ring.size() > 1 && waves < 2) {
            bool taken = false;
            const zdr_error_t pushed = push_at_once_per_node(ctx, requests, taken);
            if (taken) return pushed;
        }
    }
    // At once to a ring of one node, the batch goes out on this thread once
    // every request is ready (the synchronous path of one node).
    const bool sent_by_caller =
        !ctx.asynchronous() && requests.size() <= chunk && waves < 2 && ctx.token.ring.size() == 1;
    const bool at_once = requests.size() <= chunk;
    // Compressed waves: each node's message is serialised by the job that
    // compresses it, on whichever thread takes it, instead of every request
    // being serialised first (mostly by this thread) and read again to be
    // compressed; the waves all go to the board at once.
    if (!ctx.asynchronous() && !(at_once && waves < 2) && ctx.h.compression() != 0) {
        streamed_batch stream{ctx, requests.size(), chunk, at_once ? waves : streamed_batch::waves_wanted, at_once};
        for (std::size_t first = 0, last = 0; first < requests.size(); first = last) {
            last = std::min(requests.size(), first + stream.wave_size(first));
            if (const zdr_error_t sent = stream.send_wave_made_in_jobs(requests, first, last); is_failure(sent))
                return sent;
        }
        return stream.collect();
    }
    prepared_requests prepared{ctx, requests, sent_by_caller};
    if (ctx.asynchronous() || (requests.size() <= chunk && waves < 2)) {
        if (const zdr_error_t admitted = prepared.admit_range(ctx, 0, requests.size()); is_failure(admitted))
            return admitted;
        return exp_batch_push_send(ctx);
    }
    streamed_batch stream{ctx, requests.size(), chunk, at_once ? waves : streamed_batch::waves_wanted, at_once};
    for (std::size_t first = 0, last = 0; first < requests.size(); first = last) {
        last = std::min(requests.size(), first + stream.wave_size(first));
        if (const zdr_error_t admitted = prepared.admit_range(ctx, first, last); is_failure(admitted))
            return admitted;
        if (const zdr_error_t sent = stream.send_wave(); is_failure(sent)) return sent;
    }
    return stream.collect();
}

// Cuts the requests into pending batches under the batch size limit and
// pushes them one after the other; a batch that fails stops the push. A
// request that alone exceeds the limit is refused before anything is sent:
// the cluster would refuse its frame anyway, after the requests before it
// had been stored.
zdr_error_t push_requests(push_context& ctx, std::span<const shard_request> requests)
{
    std::vector<std::uint64_t> estimates(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        estimates[i] = requests[i].estimated_size();
        if (estimates[i] > ctx.limit)
            throw api_exception{zdr_e_network_inbuf_too_small,
                                "at zdr_ts_batch_push: tried to send too much data (approximately {}) in a single "
                                "shard. Either lower this amount or increase the cluster incoming buffer size "
                                "(current batch size limit: {})",
                                util::format_byte_size(estimates[i], "B", 1024),
                                util::format_byte_size(ctx.limit, "B", 1024)};
    }
    std::size_t first = 0;
    while (first < requests.size()) {
        std::uint64_t accumulated = 0;
        std::size_t last = first;
        while (last < requests.size() && accumulated + estimates[last] <= ctx.limit) accumulated += estimates[last++];
        if (const zdr_error_t pushed = push_one_batch(ctx, requests.subspan(first, last - first), accumulated);
            is_failure(pushed))
            return pushed;
        first = last;
    }
    return zdr_e_ok;
}

// Symbol code cursors: the next unread code of each (symbol table, index).
struct symbol_cursor {
    const std::int64_t* next = nullptr;
    const std::int64_t* end = nullptr;
};
using symbol_cursors = boost::unordered_flat_map<std::pair<std::string, std::uint64_t>, symbol_cursor, symbol_key_hash>;

template <typename... Args>
[[noreturn]] void refuse(zdr_error_t code, fmt::format_string<Args...> format, Args&&... args)
{
    throw api_exception{code, api_exception::default_level, fmt::format(format, std::forward<Args>(args)...)};
}

// The value kind a table column's type sends, and whether the caller's
// column may feed it. Checked before any value of the table is read: an
// int64 array is never read as (pointer, size) pairs.
column_values::kind_type kind_of(std::int8_t table_type) noexcept
{
    switch (table_type) {
    case zdr_column_type_double: return column_values::double_;
    case zdr_column_type_blob:
    case zdr_column_type_string: return column_values::bytes;
    case zdr_column_type_timestamp: return column_values::timestamp;
    default: return column_values::int64; // int64, and the codes of symbol columns
    }
}

void check_table_against_description(const zdr_exp_batch_push_table_t& table, std::size_t ti,
                                     const zdr_exp_batch_push_table_schema_t& schema, const push_table_description& d,
                                     const table_push_plan& plan, const coded_symbol_codes* coded)
{
    if (schema.shard_size != d.shard_size)
        refuse(zdr_e_invalid_argument, "Shard size mismatch in table_schemas[{}]: expected {}, but got {}", ti,
               d.shard_size, schema.shard_size);
    for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
        const auto& column = table.data.columns[j];
        const described_column* found = d.find(plan.column_names[j]);
        if (found == nullptr) continue; // logged and sent without values
        const auto caller = static_cast<std::int32_t>(column.data_type);
        const bool fits = caller == found->type ||
                          (caller == zdr_column_type_string && found->type == zdr_column_type_symbol) ||
                          (found->type == zdr_column_type_symbol && coded != nullptr && coded->find(ti, j) != nullptr) ||
                          (caller == zdr_column_type_uninitialized && table.data.row_count == 0);
        if (!fits)
            refuse(zdr_e_invalid_argument,
                   "Column type mismatch in tables[{}] ('{}').columns[{}] ('{}'): expected {}, but got {}", ti,
                   table.name, j, column.name, column_type_name(found->type),
                   column_type_name(static_cast<std::int8_t>(caller)));
        if (found->index != plan.column_indexes[j])
            refuse(zdr_e_invalid_argument,
                   "Column index mismatch in table_schemas[{}].columns[{}] ('{}'): expected {}, but got {}", ti, j,
                   column.name, found->index, plan.column_indexes[j]);
    }
}

// The loan of a push's value arrays, for the push's lifetime; the pending
// payloads go before the loan waits.
class in_place_values {
public:
    in_place_values(push_context& ctx, bool wanted) : ctx_{ctx}
    {
        if (wanted) ctx_.loan = &loan_.emplace();
    }
    in_place_values(const in_place_values&) = delete;
    in_place_values& operator=(const in_place_values&) = delete;
    ~in_place_values()
    {
        ctx_.loan = nullptr;
        ctx_.clear_pending();
    }

private:
    push_context& ctx_;
    std::optional<value_loan> loan_;
};

std::uint8_t fast_byte(std::int32_t mode) noexcept { return mode == zdr_exp_batch_push_fast ? 1 : 0; }

zdr_error_t exp_batch_push_tables(push_context& ctx, std::span<const zdr_exp_batch_push_table_t> tables,
                                  const zdr_exp_batch_push_table_schema_t* schemas, symbol_cursors& cursors,
                                  std::span<const std::vector<std::int64_t>> where_duplicate,
                                  const coded_symbol_codes* coded)
{
    const auto mode = static_cast<std::int32_t>(ctx.options.mode);
    const shard_plan plan = cut_rows_into_shards(tables, {schemas, tables.size()}, mode == zdr_exp_batch_push_truncate,
                                               worker_threads::of(ctx.h));
    // A push that waits for its replies and sends its bodies uncompressed
    // sends the value arrays (the caller's, the symbol codes, the plan's row
    // offsets) from where they lie; whatever still holds a payload when the
    // push ends is let go before the loan waits for the pieces' last reader.
    const in_place_values lent{ctx, !ctx.asynchronous() && ctx.h.compression() == 0};

    // Every table's description first, every mapping checked, before any
    // request is admitted.
    std::vector<std::optional<push_table_description>> descriptions(tables.size());
    for (std::size_t ti = 0; ti < tables.size(); ++ti) {
        if (plan.tables[ti].shard_count == 0) continue;
        const auto& table = tables[ti];
        const auto found = get_table_columns(ctx.h, make_entry_id({table.name, ::strnlen(table.name, 1024)}), true);
        if (is_failure(found.code)) return found.code;
        descriptions[ti] = make_push_description(found.metadata);
        check_table_against_description(table, ti, schemas[ti], *descriptions[ti], plan.tables[ti], coded);
    }

    // Every request is built (and every refusal made) before the first send.
    // The properties a table's requests share are made once per table.
    std::vector<chord::request_context> table_contexts(tables.size());
    std::vector<shard_request> requests;
    requests.reserve(plan.entries.size());
    std::size_t entry_at = 0, offset_at = 0, piece_at = 0;
    for (std::size_t ti = 0; ti < tables.size(); ++ti) {
        const auto& table = tables[ti];
        const auto& tp = plan.tables[ti];
        if (tp.shard_count == 0) continue;
        const push_table_description& d = *descriptions[ti];
        const std::string_view name{table.name, ::strnlen(table.name, 1024)};

        // Where each pushed column's values come from.
        std::vector<const described_column*> targets(table.data.column_count, nullptr);
        for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
            targets[j] = d.find(tp.column_names[j]);
            if (targets[j] == nullptr) {
                log::detail::log_message(log::level::error, "could not find column {} in the table info for table '{}'",
                                         tp.column_names[j], name);
            } else if (targets[j]->type == zdr_column_type_symbol && !targets[j]->symbol_table) {
                refuse(zdr_e_incompatible_type, "symbol column '{}' has no symtable in table info for table '{}'",
                       tp.column_names[j], name);
            }
        }

        std::uint64_t consumed = 0;
        for (std::uint64_t s = 0; s < tp.shard_count; ++s) {
            const shard_entry& entry = plan.entries[entry_at++];
            const std::uint64_t n = entry.row_count;
            shard_request r;
            r.table_name = name;
            r.description = &d;
            r.shard_entry_name = shard_bucket_text(name, entry.shard_start, d.shard_size, d.ttl);
            r.shard_start = entry.shard_start;
            r.column_names = tp.column_names;
            r.column_indexes = tp.column_indexes;
            if (s == 0) table_contexts[ti] = shard_table_context(ctx.properties, r);
            r.table_context = &table_contexts[ti];
            if (d.rows_have_timestamps() && table.data.timestamps != nullptr)
                r.row_offsets = std::span{plan.row_offsets}.subspan(offset_at, n);
            r.values.resize(table.data.column_count);
            for (std::uint64_t j = 0; j < table.data.column_count; ++j) {
                const described_column* target = targets[j];
                if (target == nullptr) continue;
                auto& v = r.values[j];
                v.kind = kind_of(target->type);
                if (const std::int64_t* codes = target->type == zdr_column_type_symbol && coded != nullptr
                                                    ? coded->find(ti, j)
                                                    : nullptr) {
                    v.data = codes + consumed;
                    v.count = n;
                } else if (target->type == zdr_column_type_symbol) {
                    const auto it = cursors.find(std::make_pair(*target->symbol_table, target->index));
                    if (it == cursors.end())
                        refuse(zdr_e_incompatible_type,
                               "could not find column {} in the symbol codes for symtable '{}'", target->index,
                               *target->symbol_table);
                    if (static_cast<std::uint64_t>(it->second.end - it->second.next) < n)
                        refuse(zdr_e_internal_local, "symbol codes of column {} in symtable '{}' run short",
                               target->index, *target->symbol_table);
                    v.data = it->second.next;
                    v.count = n;
                    it->second.next += n;
                } else if (n != 0) {
                    v.data = static_cast<const std::uint8_t*>(table.data.columns[j].data) + consumed * v.width();
                    v.count = n;
                }
            }
            if (!where_duplicate.empty()) r.where_duplicate = where_duplicate[ti];
            if (mode == zdr_exp_batch_push_transactional || mode == zdr_exp_batch_push_fast ||
                (mode == zdr_exp_batch_push_truncate && entry.truncate_piece_count == 0)) {
                r.write_kind = 0;
                r.fast = fast_byte(mode);
                r.options = static_cast<std::uint8_t>(table.options);
            } else if (mode == zdr_exp_batch_push_truncate) {
                r.write_kind = 1;
                r.truncate_pieces = std::span{plan.truncate_pieces}.subspan(piece_at, entry.truncate_piece_count);
                piece_at += entry.truncate_piece_count;
            } else {
                r.write_kind = 2;
                r.options = static_cast<std::uint8_t>(table.options);
            }
            requests.push_back(std::move(r));
            consumed += n;
            if (table.data.timestamps != nullptr) offset_at += n;
        }
    }
    return push_requests(ctx, requests);
}

} // namespace

zdr_error_t exp_batch_push_by_mode(handle& h, const transaction_token& token, const zdr_exp_batch_options_t& options,
                                   std::span<const zdr_exp_batch_push_table_t> tables,
                                   const zdr_exp_batch_push_table_schema_t* schemas, const symbol_code_map& symbols,
                                   std::span<const std::vector<std::int64_t>> where_duplicate,
                                   const coded_symbol_codes* coded)
{
    symbol_cursors cursors;
    cursors.reserve(symbols.size());
    for (const auto& [key, codes] : symbols) cursors[key] = {codes.data(), codes.data() + codes.size()};

    push_context ctx{h, token};
    ctx.limit = h.buffer_max_size() * 3 / 4;
    ctx.options = options;
    h.fetch_status(ctx.properties);
    ctx.client_properties = !ctx.properties.empty();
    ctx.properties["$batch_write_mode"] = std::string{push_mode_name(options.mode)};
    ctx.properties["$batch_write_flags"] = push_flags_words(options.push_flags);

    std::optional<transaction> tx;
    if (options.mode == zdr_exp_batch_push_transactional || options.mode == zdr_exp_batch_push_truncate) {
        tx.emplace(h, token);
        ctx.tx = &*tx;
    }
    zdr_error_t result = exp_batch_push_tables(ctx, tables, schemas, cursors, where_duplicate, coded);
    if (tx) result = tx->precommit(result);
    ctx.clear_pending();
    if (tx) tx->destroy();
    return result;
}

} // namespace zdr::client
