/*
 * Joins three member grammars into one ordered alternative, whose matched value %= passes on
 * without a semantic action.
 */
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

generalized_timespec_rule::generalized_timespec_rule() : rule_grammar("generalized timespec parser")
{
    start %= quoted_timestamp | datetime | timespec;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
