// Text to time point, with the query language's time-point grammar (the feed
// reads the exchange's times through it).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// Parses a time point (date, date and time such as 2024-01-05T10:30:00.5Z,
// year, or a keyword such as now) from the start of the text. Characters
// after the time point are not examined. Empty when the text does not start
// with a time point or the time point is malformed.
[[nodiscard]] std::optional<zdr::timespec> parse_timespec(const char* text, std::size_t length) noexcept;

[[nodiscard]] inline std::optional<zdr::timespec> parse_timespec(std::string_view text) noexcept
{
    return parse_timespec(text.data(), text.size());
}

} // namespace zdr::query::grammar
