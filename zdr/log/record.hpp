// One log line on its way from a log call to the outputs.
//
// The logger creates all its records once and reuses them: the context map
// is assigned (not rebuilt) and the message buffer keeps a grown capacity,
// so a call whose message fits 500 bytes allocates nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "zdr/log/log.hpp"

namespace zdr::log {

class logger;

// Bit of record::flags: the message is already JSON text, written unquoted
// by the JSON-lines output.
inline constexpr std::uint32_t record_flag_json_message = 1;

class record {
public:
    std::int64_t seconds = 0;     // since 1970-01-01 00:00:00 UTC
    std::int64_t nanoseconds = 0; // 0 .. 999999999
    level lvl = level::detailed;
    std::uint32_t thread_id = 0;
    std::uint32_t process_id = 0;
    std::uint32_t flags = 0;
    context_map context;
    fmt::memory_buffer buffer; // holds the message
    logger* owner = nullptr;   // the logger whose pool the record belongs to

    [[nodiscard]] std::string_view message() const noexcept { return {buffer.data(), buffer.size()}; }

    // Formats into the buffer, keeping at most max_message_size bytes; false
    // (and an empty message) when formatting throws.
    bool vformat(fmt::string_view f, fmt::format_args args) noexcept;
};

} // namespace zdr::log
