// Small enumerations of the order-book support and their keyword tables.
// They live low because the query grammar and its records name them too.
//
// The tables hold (name, value) pairs in a fixed order; the query grammar
// builds its ENGINE=, MODE=, SLIPPAGE side and ALTER USER privilege keywords
// from them. They are constant data, readable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zdr::finance {

enum class execution_engine_type : std::int32_t {
    coinbase = 1,
    currenex = 2,
    nasdaq = 3,
};

enum class execution_mode : std::int32_t {
    top = 1,
    full = 2,
    collapsed = 3,
    collapsed_diff_only = 4,
};

// The values are the book side codes used everywhere in the engine: 2 bids, 1 asks.
enum class order_side : std::uint8_t {
    sell = 1,
    buy = 2,
};

template <typename Enum>
struct enum_name {
    std::string_view name;
    Enum value;
};

std::span<const enum_name<execution_engine_type>> execution_engine_type_names() noexcept;
std::span<const enum_name<execution_mode>> execution_mode_names() noexcept;
std::span<const enum_name<order_side>> order_side_names() noexcept;

} // namespace zdr::finance

namespace zdr::auth {

enum class user_privileges_cmd : std::uint8_t {
    add = 0,
    drop = 1,
    set = 2,
};

std::span<const zdr::finance::enum_name<user_privileges_cmd>> user_privileges_cmd_names() noexcept;

} // namespace zdr::auth
