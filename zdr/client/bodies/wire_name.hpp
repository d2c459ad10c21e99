// Names on the wire. Requests send a name followed by its terminating zero
// byte (what the nodes hash and compare); names read back from a node carry
// it too. `wire_name` is the one type for a name about to be sent; the two
// helpers move between the forms of a name held elsewhere.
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

// The name without one trailing zero byte, if it has one.
[[nodiscard]] constexpr std::string_view without_terminator(std::string_view name) noexcept
{
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    return name;
}

// A name as requests send it: the text without a trailing zero byte, and the
// same text followed by its zero byte. A name given with its zero byte
// already in place is taken without it.
struct wire_name {
    std::string text; // without the zero

    explicit wire_name(std::string_view name) : text{without_terminator(name)} {}

    // The text and its zero byte.
    [[nodiscard]] std::string_view wire() const noexcept { return with_terminator(text); }
};

} // namespace zdr::client
