#include <algorithm>
#include <memory>
#include <vector>

#include "zdr/chord/carrier_context.hpp"
#include "zdr/client/compressed_sends.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/push_sending.hpp"
#include "zdr/log/log.hpp"
#include "zdr/time/size_text.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using routing::error_code;

// The requests [first, last) of `requests` by the node of `nodes` that owns
// each, in their order; false when one has no owner among them.
bool group_by_owner(const chord::ring_vector& ring, const std::vector<chord::node_info>& nodes,
                    std::span<const shard_request> requests, std::size_t first, std::size_t last,
                    std::vector<std::vector<std::size_t>>& of_node)
{
    for (std::size_t i = first; i < last; ++i) {
        chord::node_info owner;
        const bool owned = chord::node_ring_successor(ring, owner, zdr::id_of_name(requests[i].shard_entry_name));
        const auto at = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const chord::node_info& n) { return owned && n.id == owner.id; });
        if (at == nodes.end()) return false;
        of_node[static_cast<std::size_t>(at - nodes.begin())].push_back(i);
    }
    return true;
}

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
    //
    // With `left`, the replies fold into its state, and the waves sent can be
    // left in flight there (leave_in_flight) instead of collected.
    streamed_batch(push_context& ctx, std::size_t count, std::size_t chunk, std::size_t max_waves = waves_wanted,
                   bool at_once = false, push_in_flight::sends* left = nullptr)
        : ctx_{ctx},
          own_state_{&ctx.h.trace(), ctx.tx},
          state_{left != nullptr ? left->state : own_state_},
          at_once_{at_once},
          compressing_{ctx.h}
    {
        if (left != nullptr) left->state = own_state_; // the push's trace and transaction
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
    [[nodiscard]] std::size_t wave_size(std::size_t first) const noexcept { return first == 0 ? opening_ : wave_; }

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
        if (!group_by_owner(ring, nodes, requests, first, last, of_node)) {
            abandon();
            return to_api_error(make_error_code(chord::error::unstable_ring), zdr_e_origin_system_local);
        }
        const chord::shared_request_context context = wave_context();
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
            compressed_sends::message_maker make = [&ctx, requests, indexes = std::move(of_node[k]), group,
                                                    r = record.get(),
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
                if (!context.empty())
                    for (chord::chord_carrier_request& request : group->batch.requests)
                        chord::attach_request_context(request, context);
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

    // The waves sent, left in flight in `left` (the one the batch was made
    // with) for its owner to collect.
    void leave_in_flight(push_in_flight::sends& left)
    {
        left.h = &ctx_.h;
        left.at_once = at_once_;
        left.waves = std::move(waves_);
        waves_.clear();
    }

    static constexpr std::size_t waves_wanted = 8;

private:
    // A batch sent at once gives every request the handle's context, read
    // once for all of a wave's messages; none otherwise.
    [[nodiscard]] chord::shared_request_context wave_context() const
    {
        if (!at_once_) return {};
        return ctx_.h.shared_status();
    }

    using wave = push_in_flight::sends::wave;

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
    push_reply_state own_state_;
    push_reply_state& state_; // own_state_, or that of the batch left in flight
    bool at_once_ = false;
    std::size_t opening_ = 1;
    std::size_t wave_ = 1;
    std::vector<wave> waves_;
    // The waves' messages, compressed by whichever thread is free before
    // they take their connection (declared last: cancelled first).
    compressed_sends compressing_;

    [[nodiscard]] bool compresses() const noexcept { return ctx_.h.compression() != 0; }
};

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
                (requests.size() + group - 1) / group, [this, &ctx, requests](std::size_t g) {
                    const std::size_t last = std::min(requests.size(), (g + 1) * group);
                    for (std::size_t i = g * group; i < last; ++i) prepared_[i] = prepare_request(ctx, i, requests[i]);
                }}
    {}

    // Admits requests [first, last) into the pending batch, in order.
    [[nodiscard]] zdr_error_t admit_range(push_context& ctx, std::size_t first, std::size_t last)
    {
        for (std::size_t g = first / group; g * group < last; ++g) work_.finish(g);
        for (std::size_t i = first; i < last; ++i)
            if (const zdr_error_t admitted = admit_prepared(ctx, std::move(prepared_[i])); is_failure(admitted))
                return admitted;
        return zdr_e_ok;
    }

private:
    static constexpr std::size_t group = 8;

    std::vector<prepared_request> prepared_;
    fan_out work_; // last: its jobs write into prepared_, and it waits for them when destroyed
};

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
        std::min<std::uint64_t>({bytes / nodes / compressed_wave_bytes, requests, streamed_batch::waves_wanted}), 1));
}

// The batch sent as push_one_batch sends it uncompressed, with its replies
// left in flight: a batch still in flight before it (the last of an earlier
// push, or an earlier batch of this one) is collected first, and its
// failure sends nothing more. A batch of up to a chunk goes as one wave (one
// message per node, as at once), a larger one streamed.
zdr_error_t push_leaving_in_flight(push_context& ctx, std::span<const shard_request> requests)
{
    if (const zdr_error_t before = ctx.in_flight->wait(); is_failure(before)) return before;
    const std::size_t chunk = chunk_of(ctx.h);
    const bool at_once = requests.size() <= chunk;
    ctx.sender_attaches_context = ctx.client_properties && at_once;
    prepared_requests prepared{ctx, requests};
    push_in_flight::sends& left = ctx.in_flight->own();
    streamed_batch stream{ctx, requests.size(), chunk, at_once ? 1 : streamed_batch::waves_wanted, at_once, &left};
    for (std::size_t first = 0, last = 0; first < requests.size(); first = last) {
        last = std::min(requests.size(), first + stream.wave_size(first));
        if (const zdr_error_t admitted = prepared.admit_range(ctx, first, last); is_failure(admitted)) return admitted;
        if (const zdr_error_t sent = stream.send_wave(); is_failure(sent)) return sent;
    }
    stream.leave_in_flight(left);
    return zdr_e_ok;
}

zdr_error_t push_one_batch(push_context& ctx, std::span<const shard_request> requests, std::uint64_t bytes)
{
    if (ctx.in_flight != nullptr) return push_leaving_in_flight(ctx, requests);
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
        return send_pending_batch(ctx);
    }
    streamed_batch stream{ctx, requests.size(), chunk, at_once ? waves : streamed_batch::waves_wanted, at_once};
    for (std::size_t first = 0, last = 0; first < requests.size(); first = last) {
        last = std::min(requests.size(), first + stream.wave_size(first));
        if (const zdr_error_t admitted = prepared.admit_range(ctx, first, last); is_failure(admitted)) return admitted;
        if (const zdr_error_t sent = stream.send_wave(); is_failure(sent)) return sent;
    }
    return stream.collect();
}

} // namespace

// Cuts the requests into pending batches under the batch size limit and
// pushes them one after the other; a batch that fails stops the push. A
// request that alone exceeds the limit is refused before anything is sent:
// the cluster would refuse its frame anyway, after the requests before it
// had been stored.
zdr_error_t push_shard_requests(push_context& ctx, std::span<const shard_request> requests)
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
} // namespace zdr::client
