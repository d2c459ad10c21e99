// Privileges of a user on an entry: bit flags in 64 bits. A set of
// privileges is a value of the same type.
#pragma once

#include <cstdint>

namespace zdr::auth {

enum class privilege : std::uint64_t {
    none = 0,
    denied = 1,
    select = 2,
    insert = 4,
    update = 8,
    delete_ = 16,
    index = 32,
    alter = 64,
    create = 128,
    drop = 256,
    grant = 512,
    user_manage = 1024,
    system = 2048,
    get_acl = 4096,
    set_acl = 8192,
    set_transaction = 16384,
    // Every flag but denied.
    all = 32766,
};

[[nodiscard]] constexpr privilege operator|(privilege a, privilege b) noexcept
{
    return static_cast<privilege>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}

[[nodiscard]] constexpr privilege operator&(privilege a, privilege b) noexcept
{
    return static_cast<privilege>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}

[[nodiscard]] constexpr privilege operator~(privilege a) noexcept
{
    return static_cast<privilege>(~static_cast<std::uint64_t>(a));
}

constexpr privilege& operator|=(privilege& a, privilege b) noexcept { return a = a | b; }

constexpr privilege& operator&=(privilege& a, privilege b) noexcept { return a = a & b; }

// True when every flag of `wanted` is in `set`.
[[nodiscard]] constexpr bool has_all(privilege set, privilege wanted) noexcept { return (set & wanted) == wanted; }

} // namespace zdr::auth
