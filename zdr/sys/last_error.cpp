/*
 * Keeps one last-error number per thread, starting at none and replaced by each set call.
 */
#include "zdr/sys/last_error.hpp"

namespace zdr::sys {

namespace {
thread_local std::uint32_t t_last_error = last_error_value::none;
}

std::uint32_t last_error() noexcept { return t_last_error; }

void set_last_error(std::uint32_t value) noexcept { t_last_error = value; }

} // namespace zdr::sys
