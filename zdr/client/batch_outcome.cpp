#include "zdr/client/batch_outcome.hpp"

#include "zdr/client/reply_check.hpp"
#include "zdr/log/log.hpp"

namespace zdr::client {

namespace {

using log::level;
using log::detail::log_message;

} // namespace

error_detail unexpected_batch_reply(const chord::chord_message& reply, std::size_t expected, bool synchronous)
{
    if (const auto* replies = std::get_if<chord::carrier_replies>(&reply)) {
        if (synchronous) {
            log_message(level::error, "got a reply count of {} and expected a count of {}", replies->size(), expected);
            return detail_of(make_error_code(chord::error::unexpected_reply), zdr_e_origin_system_local);
        }
        return detail_of(make_error_code(network::error::data_corrupted), zdr_e_origin_system_remote);
    }
    if (synchronous) log_message(level::error, "error did not get a batched carrier reply");
    if (const auto* single = std::get_if<chord::chord_carrier_reply>(&reply)) {
        // Whatever it says, none of the batch's requests was answered.
        if (single->result.error.failed()) {
            if (synchronous) {
                auto [ec, code] = chord::report_unexpected_carrier_result(single->result);
                return {ec, code};
            }
            return detail_of(single->result.error, zdr_e_origin_system_local);
        }
        return detail_of(make_error_code(chord::error::unexpected_reply), zdr_e_origin_system_local);
    }
    if (synchronous && !std::holds_alternative<zdr::protocol::result>(reply))
        return detail_of(make_error_code(chord::error::unexpected_reply), zdr_e_origin_system_local);
    auto [ec, code] = chord::unexpected_reply_error(reply);
    return {ec, code};
}

} // namespace zdr::client
