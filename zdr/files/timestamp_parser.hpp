// Time points written as text in an imported file: the ISO 8601 extended
// form, leniently.
//
//   YYYY                      the year alone
//   YYYY?MM-DD                any one separator character after the year
//   ...Thh[:mm[:ss[.f...]]]   upper-case T; the fraction only after seconds
//   ...Z | ...(+|-)hh[:]mm    a zone after the time
// Whatever follows the part understood is ignored; a month above 12 falls
// back to the year alone where what follows is no digit; the day is not
// checked against the month (2021-02-30 is 2021-03-02; month 0 is December
// of the year before). Nothing beyond the text's length is read and
// nothing is allocated.
#pragma once

#include <cstdint>
#include <string_view>

#include "zdr/zdr_api.h"

namespace zdr::files {

// 0 with the time point written; 0xb1000021 for the empty text (a null, no
// problem); 0xc2000018 when the text is no time point (nothing written).
[[nodiscard]] zdr_error_t parse_iso8601_timestamp(std::string_view text, zdr_timespec_t& out) noexcept;

// The last full date ("YYYY-MM-DD") read and its day number: the texts of a
// column mostly share their date with the text before.
struct iso8601_day_memo {
    char date[10] = {};
    std::int64_t days = 0;
    bool held = false;
};

// The same, reusing `memo`'s day when the text begins with its date.
[[nodiscard]] zdr_error_t parse_iso8601_timestamp(std::string_view text, zdr_timespec_t& out,
                                                  iso8601_day_memo& memo) noexcept;

} // namespace zdr::files

namespace zdr::query {
using zdr::files::parse_iso8601_timestamp;
} // namespace zdr::query
