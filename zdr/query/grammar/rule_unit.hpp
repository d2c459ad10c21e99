// What a unit that defines Spirit rules starts from: the Qi headers, the two
// names every rule definition uses, and the region its definitions sit in.
//
//   #include "zdr/query/grammar/rule_unit.hpp"
//   ...
//   ZDR_SPIRIT_RULES_BEGIN
//   some_rule::some_rule(error_context* context) : ... { start %= ...; }
//   ZDR_SPIRIT_RULES_END
//
// Inside the region g++ does not report maybe-uninitialized values: copying
// an empty Spirit parser into a rule's boost::function reads bytes the parser
// never set, which the optimiser reports. The region covers the definitions
// only, so the unit's other code keeps the warning.
#pragma once

#include <boost/fusion/include/at_c.hpp>
#include <boost/spirit/include/qi.hpp>

namespace zdr::query {

namespace qi = boost::spirit::qi;
using boost::fusion::at_c;

} // namespace zdr::query

#define ZDR_SPIRIT_RULES_BEGIN                                                                                         \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define ZDR_SPIRIT_RULES_END _Pragma("GCC diagnostic pop")
