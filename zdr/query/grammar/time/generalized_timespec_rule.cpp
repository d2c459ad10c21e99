#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"

#include <boost/spirit/include/qi.hpp>

namespace zdr::query::grammar {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

generalized_timespec_rule::generalized_timespec_rule()
    : generalized_timespec_rule::base_type(start, "generalized timespec parser")
{
    start %= quoted_timestamp | datetime | timespec;
}

#pragma GCC diagnostic pop

} // namespace zdr::query::grammar
