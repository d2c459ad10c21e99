// Readers of the exchange's fixed text forms, written for the writing
// thread's rate: no allocation, no grammar, one pass over the characters.
//
//   time      "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9
//             digits and a final "Z" (UTC), as the exchange writes it
//             ("2016-03-12T05:08:36.803603Z"); every field range-checked
//             (month 1-12, the month's days, hour 0-23, minute and second
//             0-59). Years 0000-9999 read; whether the push takes the time
//             is the push's own rule, checked with the row.
//   order id  the 36-character UUID text 8-4-4-4-12 of hexadecimal digits
//             (either case) with "-" between the groups.
#pragma once

#include <optional>
#include <string_view>

#include "zdr/time/timespec.hpp"

namespace zdr::finance::coinbase {

[[nodiscard]] std::optional<zdr::timespec> parse_exchange_time(std::string_view text) noexcept;

[[nodiscard]] bool is_order_id(std::string_view text) noexcept;

} // namespace zdr::finance::coinbase
