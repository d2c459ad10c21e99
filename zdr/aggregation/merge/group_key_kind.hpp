// The kinds of group keys a node's aggregated reply names for each column
// (one byte on the wire), and the key type of each. The kind is also the
// index of the key's map in group_map_variant and of its list in
// group_key_list: every dispatch from a kind to a key type goes through
// with_group_key below.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "zdr/time/timespec.hpp"

namespace zdr::query {

struct string_group_key;
struct double_group_key;
struct int64_group_key;
struct timestamp_group_key;
struct packed_group_key_ref;

enum class group_key_kind : std::uint8_t {
    bucket = 0,    // the time bucket alone (no GROUP BY column)
    text = 1,      // one string or blob column
    real = 2,      // one double column
    integer = 3,   // one int64 or symbol column (symbols as their codes)
    timestamp = 4, // one timestamp column
    packed = 5,    // several columns, as one packed-values record
};

[[nodiscard]] constexpr std::uint8_t code_of(group_key_kind k) noexcept { return static_cast<std::uint8_t>(k); }

// The kind a wire code names; none above the last.
[[nodiscard]] constexpr std::optional<group_key_kind> group_key_kind_of(std::uint8_t code) noexcept
{
    if (code > code_of(group_key_kind::packed)) return std::nullopt;
    return static_cast<group_key_kind>(code);
}

// Whether a kind's key is the bucket and one 8-byte value (a double or an
// int64), its fields of fixed width.
[[nodiscard]] constexpr bool has_word_value(group_key_kind k) noexcept
{
    return k == group_key_kind::real || k == group_key_kind::integer;
}

// f(std::type_identity<Key>{}) for the key type of `kind`.
template <typename F>
decltype(auto) with_group_key(group_key_kind kind, F&& f)
{
    switch (kind) {
    case group_key_kind::bucket: return std::forward<F>(f)(std::type_identity<zdr::timespec>{});
    case group_key_kind::text: return std::forward<F>(f)(std::type_identity<string_group_key>{});
    case group_key_kind::real: return std::forward<F>(f)(std::type_identity<double_group_key>{});
    case group_key_kind::integer: return std::forward<F>(f)(std::type_identity<int64_group_key>{});
    case group_key_kind::timestamp: return std::forward<F>(f)(std::type_identity<timestamp_group_key>{});
    case group_key_kind::packed: break;
    }
    return std::forward<F>(f)(std::type_identity<packed_group_key_ref>{});
}

} // namespace zdr::query
