// How an analysis check reports a broken rule: the message for the user is
// appended to the context's messages (an empty one is not), and the check
// returns the code its rule names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

inline void append_nonempty_message(std::vector<std::string>& messages, std::string text)
{
    if (!text.empty()) messages.push_back(std::move(text));
}

template <class... Args>
[[nodiscard]] zdr_error_t report_rule(std::vector<std::string>& messages, zdr_error_t code,
                                      fmt::format_string<Args...> format, Args&&... args)
{
    append_nonempty_message(messages, fmt::format(format, std::forward<Args>(args)...));
    return code;
}

} // namespace zdr::query
