/*
 * Tries ANSI, ODBC, then DATETIME(...); on DATETIME the ANSI form reads DATE, fails quietly at the
 * T and backtracks.
 */
#include "zdr/query/grammar/time/datetime_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

datetime_rule::datetime_rule() : rule_grammar("datetime")
{
    start %= ansi | odbc | ((qi::ascii::no_case["datetime"] >> qi::lit('(')) > timespec > qi::lit(')'));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
