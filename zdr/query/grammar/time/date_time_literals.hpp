// Date and time literals in fixed digit layouts, and the SQL and ODBC forms
// built on them.
//
//   "YYYY-MM-DD"          date_rule        4 digits "-" 2 digits "-" 2 digits,
//                                          a real day of the calendar
//   "hh:mm:ss"            clock_time_rule  2 digits < 24 ":" 2 digits < 60
//                                          ":" 2 digits <= 60 (23:59:60 is the
//                                          first second of the next day)
//   "YYYY-MM-DD hh:mm:ss[.nnnnnnnnn]"
//                         date_time_rule   date, exactly one white-space byte,
//                                          clock time, optional fraction; its
//                                          date_only rule is the date at
//                                          midnight
//   "ansi timespec"       DATE '<date>' | TIMESTAMP '<date time>'
//   "odbc timespec"       d '<date>' | ts '<date time>'   (no braces)
//
// Raw characters: nothing is skipped except where written (white space may
// stand between DATE, TIMESTAMP, d or ts and the opening quote, none inside
// the quotes). DATE, TIMESTAMP and ts match in any ASCII case without a word
// boundary. Mismatches are quiet, except: once the opening quote of a quoted
// form is read, the literal (described "unnamed-rule") and the closing quote
// are expectation points, and a "." after the seconds must be followed by
// one to nine digits ("fraction uint").
#pragma once

#include <cstdint>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/time/calendar.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

// Its start rule reads valid dates only.
class date_rule : public rule_grammar<zdr::time::civil_date> {
public:
    date_rule();

    rule<unsigned()> year;
    rule<unsigned()> month;
    rule<unsigned()> day;
    rule<zdr::time::civil_date()> composed; // as read, not checked
};

// Its start rule reads whole seconds since midnight.
class clock_time_rule : public rule_grammar<std::int64_t> {
public:
    clock_time_rule();

    rule<unsigned()> hours;
    rule<unsigned()> minutes;
    rule<unsigned()> seconds;
};

class date_time_rule : public rule_grammar<zdr::timespec> {
public:
    date_time_rule();

    date_rule date;
    clock_time_rule clock;
    rule<zdr::timespec()> date_only;
    rule<std::int64_t()> fraction; // nanoseconds, 0 without a "."
};

class ansi_timespec_rule : public rule_grammar<zdr::timespec> {
public:
    ansi_timespec_rule();

    date_time_rule date_time;
    rule<zdr::timespec()> date_form;
    rule<zdr::timespec()> timestamp_form;
};

class odbc_timespec_rule : public rule_grammar<zdr::timespec> {
public:
    odbc_timespec_rule();

    date_time_rule date_time;
    rule<zdr::timespec()> d_form;
    rule<zdr::timespec()> ts_form;
};

} // namespace zdr::query::grammar
