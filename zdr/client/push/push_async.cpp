/*
 * Sends a batch of push requests from the handle's event loop. hand_over_async moves the batch out
 * of the push context and dispatches a task, which groups the requests by node and starts one
 * message per node. Its zdr_e_ok means only that the batch was handed over: a failure inside the
 * task goes to the log, not to the caller.
 */
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/dispatch.hpp>

#include "zdr/client/push/async_push_tracker.hpp"
#include "zdr/client/push/push_sending.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/seh.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

using routing::error_code;

// Counts one asynchronous batch in the handle's tracker while it lives.
class tracked_batch {
public:
    explicit tracked_batch(async_push_tracker& t) : tracker_{&t} { tracker_->begin(); }
    // The moved-from object holds null and skips end(), so one begin() is matched by one end().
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

// The handle is a plain pointer, not owned: it has to outlive the task.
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
                // Grouping is complete before the first send, so a request that fails here leaves
                // the whole batch unsent.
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
            // The completion is given plain addresses inside the wrapper; passing the wrapper to
            // post_node_send keeps them valid after this function returns.
            auto completion = make_batch_completion<push_policy>(std::move(client), &wrapper->state, &group->batch);
            // Listed before its send starts, so the loop above can reach it: when the third of
            // three nodes has no client, the first two are shut down.
            wrapper->completions.push_back(completion);
            post_node_send(*data.h, std::move(completion), batch_message<push_policy>(group->batch), {},
                           push_policy::idempotent, wrapper);
        }
    } catch (const std::exception& e) {
        // An exception leaving the handler would come out of the io_context's run call on the loop
        // thread.
        log::detail::log_message(log::level::error, "caught exception in dispatch: {}", std::string_view{e.what()});
    } catch (...) {
        log::detail::log_message(log::level::error, "caught unknown exception in dispatch");
    }
}

} // namespace

zdr_error_t hand_over_async(push_context& ctx)
{
    // Counted on the calling thread before the task is dispatched, so no batch is queued without
    // the tracker knowing of it.
    auto wrapper = std::make_shared<async_sender_wrapper>(tracked_batch{ctx.h.extension<async_push_tracker>()});
    auto data = std::make_shared<async_task_data>();
    data->h = &ctx.h;
    data->ring = ctx.token.ring;
    data->batch = std::move(ctx.pending);
    data->payloads = std::move(ctx.payloads);
    ctx.clear_pending();
    // Runs the task inline when the caller is already a thread running this io_context, and queues
    // it otherwise.
    boost::asio::dispatch(ctx.h.io_context(),
                          [data, wrapper]() mutable { async_push_dispatch(*data, std::move(wrapper)); });
    return zdr_e_ok;
}

} // namespace zdr::client
