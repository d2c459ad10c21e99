// The fuzz targets run without a logger: every log call is dropped before
// anything is formatted, as it is in the library while no logger exists.
#include "zdr/log/log.hpp"

namespace zdr::log::detail {

record* begin_record(level, const context_map&) noexcept { return nullptr; }

bool format_record(record*, fmt::string_view, fmt::format_args) noexcept { return false; }

void end_record(record*, bool) noexcept {}

const context_map& empty_context() noexcept
{
    static const context_map empty;
    return empty;
}

std::string error_context_text() { return {}; }

void log_error_context(level) noexcept {}

} // namespace zdr::log::detail
