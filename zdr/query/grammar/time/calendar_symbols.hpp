// The words of the calendar: weekdays and months of range lists, date parts
// and comparisons of DATEPART filters.
//
//   weekdays   monday|mon 1 ... saturday|sat 6, sunday|sun 0 (C encoding)
//   months     january|jan 1 ... december|dec 12 (may alone; sep, not sept)
//   date parts year 1, month 3, day 5, weekday 7
//   relations  "=" 1, "!=" 2, "<" 3, "<=" 4, ">" 5, ">=" 6
//
// Keys are stored in lower case; the longest key that the input begins with
// wins and nothing after it is examined ("mond" reads "mon", "==" reads
// "="). Range lists look names up in any ASCII case (ascii_symbols); the
// DATEPART filter compares the input as written (exact tables), so only
// lower-case names match there.
#pragma once

#include <chrono>

#include <boost/spirit/home/qi/string/symbols.hpp>

#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/time/datepart.hpp"

namespace zdr::query::grammar {

template <typename T>
using exact_symbols = boost::spirit::qi::symbols<char, T>;

using weekday_table = ascii_symbols<std::chrono::weekday>;
using month_table = ascii_symbols<std::chrono::month>;
using exact_weekday_table = exact_symbols<std::chrono::weekday>;
using datepart_table = exact_symbols<zdr::time::datepart>;
using relationship_table = exact_symbols<zdr::time::relationship>;

// Each fills a fresh table with exactly the rows above.
void weekday_symbols(weekday_table& table);
void weekday_symbols(exact_weekday_table& table);
void month_symbols(month_table& table);
void datepart_symbols(datepart_table& table);
void relationship_symbols(relationship_table& table);

} // namespace zdr::query::grammar
