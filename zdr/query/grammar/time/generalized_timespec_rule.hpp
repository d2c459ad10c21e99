// The time point a statement or an expression accepts wherever it takes one
// ("generalized timespec parser"):
//
//   time point := quoted timestamp    '2021-06-01 10:00:00.5'[::TIMESTAMP_MS]
//               | datetime            DATE '...', TIMESTAMP '...', d '...',
//                                     ts '...', DATETIME(...)
//               | timespec            2021-06-01T10:30:00Z, 2021-06-01, 2021,
//                                     now, today, epoch, end_of_time, ...
//
// The first form that matches wins. White space before the time point is
// skipped; none is read after it. No form matching is a quiet mismatch; the
// forms' own expectation failures (a malformed fraction of a second, a
// quoted DATE or TIMESTAMP literal that is not one, an impossible date
// written as YYYY-MM-DD) leave as syntax errors.
#pragma once

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/time/datetime_rule.hpp"
#include "zdr/query/grammar/time/quoted_timestamp_rule.hpp"
#include "zdr/query/grammar/time/timespec_parser.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::grammar {

class generalized_timespec_rule : public rule_grammar<zdr::timespec, space_skipper> {
public:
    generalized_timespec_rule();

    datetime_rule datetime;
    zdr::query::timespec_parser timespec;
    quoted_timestamp_rule quoted_timestamp;
};

} // namespace zdr::query::grammar
