// Refusals of a push's arguments, made before anything is sent: a
// zdr::api_exception with the code (an invalid argument unless another is
// given) and the formatted message.
#pragma once

#include <utility>

#include <fmt/format.h>

#include "zdr/sys/result_code.hpp"

namespace zdr::client {

template <typename... Args>
[[noreturn]] void refuse_push(zdr_error_t code, fmt::format_string<Args...> format, Args&&... args)
{
    throw api_exception{code, api_exception::default_level, fmt::format(format, std::forward<Args>(args)...)};
}

template <typename... Args>
[[noreturn]] void refuse_push(fmt::format_string<Args...> format, Args&&... args)
{
    refuse_push(zdr_e_invalid_argument, format, std::forward<Args>(args)...);
}

} // namespace zdr::client
