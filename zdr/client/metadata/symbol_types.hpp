// Containers shared by the symbol-table cache and the symbol-table
// operations: sets of symbols and codes, and maps between them.
//
// Codes hash with the 64-bit finaliser of MurmurHash3 (codes are small
// consecutive integers; the finaliser spreads them over the table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace zdr::client {

// The code of a null row (the null of int64 columns): never looked up.
inline constexpr std::int64_t null_symbol_code = std::numeric_limits<std::int64_t>::min();
// A symbol table's version before the cluster's has been seen.
inline constexpr std::int64_t unset_symbol_version = std::numeric_limits<std::int64_t>::min();

// A symbol's name may hold no zero byte: a symbol table refuses one, and a
// push refuses a row whose text bound for a symbol column holds one.
[[nodiscard]] constexpr bool symbol_holds_zero_byte(std::string_view s) noexcept
{
    return s.find('\0') != std::string_view::npos;
}

[[nodiscard]] constexpr std::uint64_t murmur3_fmix64(std::uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

struct symbol_code_hash {
    std::size_t operator()(std::int64_t code) const noexcept
    {
        return static_cast<std::size_t>(murmur3_fmix64(static_cast<std::uint64_t>(code)));
    }
};

struct symbol_text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using symbol_set = boost::unordered_flat_set<std::string, symbol_text_hash, std::equal_to<>>;
using code_set = boost::unordered_flat_set<std::int64_t, symbol_code_hash>;
using symbol_to_code_map = boost::unordered_flat_map<std::string, std::int64_t, symbol_text_hash, std::equal_to<>>;
using code_to_symbol_map = boost::unordered_flat_map<std::int64_t, std::string, symbol_code_hash>;

} // namespace zdr::client
