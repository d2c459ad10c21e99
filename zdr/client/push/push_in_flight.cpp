#include "zdr/client/push/push_in_flight.hpp"

#include "zdr/client/push/push_sending.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

push_in_flight::push_in_flight() : sends_{std::make_unique<sends>()} {}

push_in_flight::~push_in_flight()
{
    if (!busy()) return;
    try {
        // The replies are waited for, not cut short: the rows may be being
        // stored, and the state the completions fold into goes with this.
        for (auto& w : sends_->waves)
            wait_all_replies(w.completions, routing::request_timeout(*sends_->h), sends_->h->clock());
    } catch (...) {
        log::detail::log_message(log::level::error, "batch push: could not wait for the requests in flight");
    }
}

bool push_in_flight::busy() const noexcept { return !sends_->waves.empty(); }

zdr_error_t push_in_flight::wait()
{
    sends& s = *sends_;
    if (s.waves.empty()) return zdr_e_ok;
    handle& h = *s.h;
    // As the push would have collected the batch itself: at once, all the
    // replies within one time-out; streamed, wave after wave.
    zdr_error_t result = zdr_e_ok;
    if (s.at_once) {
        pending_completions all;
        for (auto& w : s.waves) all.insert(all.end(), w.completions.begin(), w.completions.end());
        const routing::error_code ec = collect_reply_results2(all, routing::request_timeout(h), h.clock());
        result = to_api_error(ec, zdr_e_origin_system_remote);
    } else {
        for (auto& w : s.waves) {
            const routing::error_code ec =
                collect_reply_results2(w.completions, routing::request_timeout(h), h.clock());
            if (ec.failed() && result == zdr_e_ok) result = to_api_error(ec, zdr_e_origin_connection);
        }
    }
    s.waves.clear();
    return result;
}

} // namespace zdr::client
