// Durations written in query text: a count glued to a unit (4h, 90min, 1d,
// -1500ms), several such terms separated by white space (1d 12h, 1y 6mon).
//
//   count          := ["+" | "-"] digit+          (signed 64-bit; unsigned form:
//                                                  digit+ up to 2^63 - 1)
//   calendar unit  := years | year | y | months | month | mon
//                   | weeks | week | w | days | day | d
//   clock unit     := h | hour | min | minute | s | second
//                   | ms | millisecond | us | microsecond | ns | nanosecond
//   term           := count unit, no white space inside; the unit is the
//                     longest name that matches (any ASCII case) and must end
//                     as a word: 1mins, 1sec and 1h30min do not match
//   list           := term (white-space+ term)*   (terms of one kind)
//
// datetime_duration_parser (and its unsigned twin) reads a calendar list
// optionally followed by white space and a clock list, or a clock list
// alone; time_duration_parser reads a clock list only. Calendar fields keep
// the counts as written (13mon stays 13 months, weeks become 7 days each);
// the exact part is normalised (nanoseconds 0..999,999,999). Arithmetic
// wraps in two's complement, never traps. White space after the last term
// is left unread, and so is a term of the wrong kind (12h 1d reads 12h).
//
// No skipper inside, no expectation points: anything else is a quiet
// mismatch with the position unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/time/duration.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

enum class date_unit : std::int32_t {
    years = 0,
    months = 1,
    weeks = 2,
    days = 3,
};

} // namespace zdr::query

namespace zdr::query::grammar {

using date_unit_table = ascii_symbols<zdr::query::date_unit>;
using time_unit_table = ascii_symbols<zdr::timespec>; // the length of one unit

void date_unit_symbols(date_unit_table& table);
void time_unit_symbols(time_unit_table& table);

// One calendar term: the count in the field of its unit (weeks as days x 7),
// narrowed to 32 bits with wrap-around.
[[nodiscard]] zdr::time::duration make_date_duration(std::int64_t count, zdr::query::date_unit unit) noexcept;

} // namespace zdr::query::grammar

namespace zdr::query {

// Its start rule reads nanoseconds.
class time_duration_parser : public ::zdr::query::grammar::rule_grammar<std::int64_t> {
public:
    time_duration_parser();

    rule<std::int64_t()> count;
    ::zdr::query::grammar::time_unit_table clock_units;
    rule<std::int64_t()> clock_term; // nanoseconds
};

// The statement grammars' duration; is_signed selects the count form.
template <bool is_signed>
class basic_datetime_duration_parser : public ::zdr::query::grammar::rule_grammar<zdr::time::duration> {
public:
    basic_datetime_duration_parser();

    rule<std::int64_t()> count;
    ::zdr::query::grammar::date_unit_table calendar_units;
    rule<zdr::time::duration()> calendar_term;
    rule<zdr::time::duration()> calendar_list;
    ::zdr::query::grammar::time_unit_table clock_units;
    rule<zdr::time::duration()> clock_term;
    rule<zdr::time::duration()> clock_list;
};

extern template class basic_datetime_duration_parser<true>;
extern template class basic_datetime_duration_parser<false>;

using datetime_duration_parser = basic_datetime_duration_parser<true>;
using unsigned_datetime_duration_parser = basic_datetime_duration_parser<false>;

} // namespace zdr::query
