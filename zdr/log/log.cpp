/*
 * Holds the non-template helpers of the log calls: level names, the shared empty context and the
 * error context prefix.
 */
#include "zdr/log/log.hpp"

#include "zdr/sys/error_context.hpp"

namespace zdr::log {

std::string_view level_name(level lvl) noexcept
{
    switch (lvl) {
    case level::detailed: return "detailed";
    case level::debug: return "debug";
    case level::info: return "info";
    case level::warning: return "warning";
    case level::error: return "error";
    case level::panic: return "panic";
    }
    return "unknown";
}

namespace detail {

const context_map& empty_context() noexcept
{
    // Built on the first call, with initialisation that is thread-safe; later calls share the same
    // object.
    static const context_map empty;
    return empty;
}

std::string error_context_text() { return api::error_context().joined(); }

void log_error_context(level lvl) noexcept
{
    const api::error_context_state& ctx = api::error_context();
    if (ctx.empty()) return;
    // Joining allocates and may throw, and an exception leaving this noexcept function would
    // terminate the program.
    try {
        const std::string joined = ctx.joined();
        log_message(lvl, "At {}:", joined);
    } catch (...) {
        // Not enough memory for the joined names: the prefix is dropped.
    }
}

} // namespace detail
} // namespace zdr::log
