/*
 * Fills the lookup tables that turn calendar words and comparison signs into typed values for the
 * range and DATEPART grammars. One template supplies both weekday tables, so the any-case and the
 * exact table hold the same rows. Months count from 1, while Sunday is 0.
 */
#include "zdr/query/grammar/time/calendar_symbols.hpp"

namespace zdr::query::grammar {

namespace {

template <typename Table>
void fill_weekdays(Table& table)
{
    using std::chrono::weekday;
    // Full and short names map to one value: "tue" and "tuesday" both give weekday{2}.
    table.add("monday", weekday{1})("mon", weekday{1})("tuesday", weekday{2})("tue", weekday{2})(
        "wednesday", weekday{3})("wed", weekday{3})("thursday", weekday{4})("thu", weekday{4})("friday", weekday{5})(
        "fri", weekday{5})("saturday", weekday{6})("sat", weekday{6})("sunday", weekday{0})("sun", weekday{0});
}

} // namespace

void weekday_symbols(weekday_table& table) { fill_weekdays(table); }

void weekday_symbols(exact_weekday_table& table) { fill_weekdays(table); }

void month_symbols(month_table& table)
{
    using std::chrono::month;
    // May needs one row only, its full and short names being the same word.
    table.add("january", month{1})("jan", month{1})("february", month{2})("feb", month{2})("march", month{3})(
        "mar", month{3})("april", month{4})("apr", month{4})("may", month{5})("june", month{6})("jun", month{6})(
        "july", month{7})("jul", month{7})("august", month{8})("aug", month{8})("september", month{9})("sep", month{9})(
        "october", month{10})("oct", month{10})("november", month{11})("nov", month{11})("december",
                                                                                         month{12})("dec", month{12});
}

void datepart_symbols(datepart_table& table)
{
    using zdr::time::datepart;
    table.add("year", datepart::year)("month", datepart::month)("day", datepart::day)("weekday", datepart::weekday);
}

void relationship_symbols(relationship_table& table)
{
    using zdr::time::relationship;
    // Row order does not matter: for "<=" the longer key wins over "<".
    table.add("=", relationship::equal)("!=", relationship::not_equal)("<", relationship::less)(
        "<=", relationship::less_equal)(">", relationship::greater)(">=", relationship::greater_equal);
}

} // namespace zdr::query::grammar
