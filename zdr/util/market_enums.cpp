/*
 * Keeps each keyword table as a compile-time array private to this file and hands it out as a
 * span. The accessors copy nothing and take no lock; the views stay valid for the whole run, even
 * during static initialisation.
 */
#include "zdr/util/market_enums.hpp"

#include <array>

namespace zdr::finance {

namespace {

// The size is written out: a surplus row does not compile, while a missing one leaves a last row
// with an empty name and value 0.
constexpr std::array<enum_name<execution_engine_type>, 3> engine_names{{
    {"COINBASE", execution_engine_type::coinbase},
    {"CURRENEX", execution_engine_type::currenex},
    {"NASDAQ", execution_engine_type::nasdaq},
}};

constexpr std::array<enum_name<execution_mode>, 4> mode_names{{
    {"TOP", execution_mode::top},
    {"FULL", execution_mode::full},
    {"COLLAPSED", execution_mode::collapsed},
    {"COLLAPSED_DIFF_ONLY", execution_mode::collapsed_diff_only},
}};

// Row position is not the enum value: BUY (2) comes first.
constexpr std::array<enum_name<order_side>, 2> side_names{{
    {"BUY", order_side::buy},
    {"SELL", order_side::sell},
}};

} // namespace

std::span<const enum_name<execution_engine_type>> execution_engine_type_names() noexcept { return engine_names; }
std::span<const enum_name<execution_mode>> execution_mode_names() noexcept { return mode_names; }
std::span<const enum_name<order_side>> order_side_names() noexcept { return side_names; }

} // namespace zdr::finance

namespace zdr::auth {

namespace {

constexpr std::array<zdr::finance::enum_name<user_privileges_cmd>, 3> privilege_cmd_names{{
    {"ADD", user_privileges_cmd::add},
    {"DROP", user_privileges_cmd::drop},
    {"SET", user_privileges_cmd::set},
}};

} // namespace

std::span<const zdr::finance::enum_name<user_privileges_cmd>> user_privileges_cmd_names() noexcept
{
    return privilege_cmd_names;
}

} // namespace zdr::auth
