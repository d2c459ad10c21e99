// Finding a push's repeated texts by their address.
//
// Rows of a text column often share their bytes (the same pointer and
// length: a symbol repeated from a few constants), so the checks and the
// symbol collection remember such values in small tables keyed by address
// and length instead of reading their bytes on every row. The caller's
// texts are small blocks often a few bytes apart; the multiplication
// spreads such neighbours over the whole table, where a fold of the low
// address bits made two of them meet in one slot and evict each other on
// every row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zdr/zdr_api.h"

namespace zdr::client {

// The slot of `v` in a table of 2^Bits slots.
template <unsigned Bits>
[[nodiscard]] inline std::size_t text_address_slot(const zdr_string_t& v) noexcept
{
    static_assert(Bits > 0 && Bits < 32);
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.data));
    return static_cast<std::size_t>(((a ^ (v.length << 48)) * 0x9e3779b97f4a7c15ull) >> (64 - Bits));
}

} // namespace zdr::client
