// Time points written as text in an imported file: the ISO 8601 extended
// form, read whole.
//
//   YYYY                          the year alone
//   YYYY?MM-DD                    any one separator character after the year
//   ...(T| )hh[:mm[:ss[.f...]]]   upper-case T or a space (the form most
//                                 tools write); the fraction only after
//                                 seconds, nanoseconds kept, finer digits
//                                 dropped
//   ...Z | ...(+|-)hh[:]mm        a zone after the time
// Anything else is no time point: text after the part understood, a month
// outside 1..12, a day the month does not have (2021-02-29, 2020-01-00),
// an hour above 23, a minute or a second above 59. Nothing beyond the
// text's length is read and nothing is allocated.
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
