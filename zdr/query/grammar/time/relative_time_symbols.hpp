// The time-point keywords: epoch, yesterday, today, tomorrow, now and
// end_of_time. Each maps to a function called when the keyword is read, so
// that "now" is the moment of parsing, not of building the grammar.
#pragma once

#include <cstdint>

#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

using lazy_timespec = zdr::timespec (*)();

} // namespace zdr::query

namespace zdr::query::grammar {

using relative_time_table = ascii_symbols<zdr::query::lazy_timespec>;

// Midnight UTC starting the day `offset_days` after the day of `now`
// (exact midnight belongs to the day it starts; days before 1970 too).
[[nodiscard]] zdr::timespec day_start(const zdr::timespec& now, std::int64_t offset_days) noexcept;

// 1970-01-01T00:00:00Z.
zdr::timespec relative_time_epoch();
// Midnight UTC starting the day before, the day of, and the day after the
// current day of the system clock (exact midnight belongs to the day it
// starts).
zdr::timespec relative_time_yesterday();
zdr::timespec relative_time_today();
zdr::timespec relative_time_tomorrow();
// The system clock at its resolution.
zdr::timespec relative_time_now();
// 5000-01-01T00:00:00Z.
zdr::timespec relative_time_end_of_time();

// Fills the table with the six keywords (stored in lower case).
void relative_time_symbols(relative_time_table& table);

} // namespace zdr::query::grammar
