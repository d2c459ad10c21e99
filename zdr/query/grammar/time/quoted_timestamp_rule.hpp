// A quoted timestamp with an optional cast suffix:
//
//   "'" <YYYY-MM-DD hh:mm:ss[.nnnnnnnnn]> "'" [ "::" cast ]
//   cast := TIMESTAMP_NS   all nine fraction digits stay
//         | TIMESTAMP_MS   nanoseconds truncated to whole milliseconds
//         | TIMESTAMP_S    nanoseconds dropped
//
// The cast keyword follows "::" directly, in any ASCII case, as a whole word
// (::TIMESTAMP_MSX is no cast); the seconds never change. A suffix that does
// not match is left unread and the literal keeps its value. Raw characters,
// no expectation points of its own: anything but a complete literal is a
// quiet mismatch (the fraction rule of the literal still raises "fraction
// uint" after a "." without digits).
#pragma once

#include <cstdint>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/date_time_literals.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

enum class timestamp_cast : std::uint8_t {
    nanoseconds,
    milliseconds,
    seconds,
};

// The cast applied to a time point: truncation of tv_nsec toward zero.
[[nodiscard]] zdr::timespec apply_timestamp_cast(zdr::timespec t, timestamp_cast cast) noexcept;

// "timespec cast parser": "::" and a cast keyword.
class timespec_cast_rule : public rule_grammar<timestamp_cast> {
public:
    timespec_cast_rule();

    rule<timestamp_cast()> nanoseconds;
    rule<timestamp_cast()> milliseconds;
    rule<timestamp_cast()> seconds;
};

// "duckdb timespec parser": the quoted literal and its optional cast.
class quoted_timestamp_rule : public rule_grammar<zdr::timespec> {
public:
    quoted_timestamp_rule();

    date_time_rule date_time;
    timespec_cast_rule cast;
};

} // namespace zdr::query::grammar
