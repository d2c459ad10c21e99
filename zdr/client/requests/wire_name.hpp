// A name as requests send it: the text without a trailing zero byte, and the
// same text followed by its zero byte (what the nodes hash and compare).
// A name given with its zero byte already in place is taken without it.
#pragma once

#include <string>
#include <string_view>

namespace zdr::client {

// The name followed by its terminating zero byte (a std::string's storage
// always holds one after the text).
[[nodiscard]] inline std::string_view with_terminator(const std::string& s) noexcept
{
    return {s.c_str(), s.size() + 1};
}

struct wire_name {
    std::string text; // without the zero

    explicit wire_name(std::string_view name)
    {
        if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        text.assign(name);
    }

    // The text and its zero byte.
    [[nodiscard]] std::string_view wire() const noexcept { return with_terminator(text); }
};

} // namespace zdr::client
