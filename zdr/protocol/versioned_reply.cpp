/*
 * Holds the logging and error conversion that the versioned reply templates call, which keeps the
 * logger out of their header.
 */
#include "zdr/protocol/versioned_reply.hpp"

#include "zdr/log/log.hpp"

namespace zdr::protocol::detail {

void log_invalid_marker(std::uint64_t got) noexcept
{
    // The cast prints the value read as signed, like the expected one: 2^64 - 1 shows as -1.
    zdr::log::detail::log_message(zdr::log::level::error,
                                  "can't deserialize version number, invalid marker expected {} got {}",
                                  versioned_reply_marker_value, static_cast<std::int64_t>(got));
}

void log_wrong_client_id(std::uint64_t id, std::uint64_t max) noexcept
{
    zdr::log::detail::log_message(zdr::log::level::error, "got wrong internal client ID ({}, max = {})", id, max);
}

void log_entry_failure(const error_code& ec) noexcept
{
    // Building the text can throw, and an exception leaving this noexcept function would end the
    // process.
    try {
        const std::string text = ec.message();
        zdr::log::detail::log_message(zdr::log::level::error, "could not deserialize entry: {}", text);
    } catch (...) {
        // A log line that cannot be made is dropped, like any other.
    }
}

zdr_error_t to_local_api_error(const error_code& ec) noexcept
{
    return zdr::to_api_error(ec, zdr_e_origin_system_local);
}

} // namespace zdr::protocol::detail
