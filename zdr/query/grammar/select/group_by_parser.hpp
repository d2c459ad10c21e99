// The grammar "GROUP BY" of SELECT:
//
//   clause := KW GROUP > label "BY" KW BY > label items-label > item
//             {"," item}           (a "," without an item after it ends the list before it)
//   item   := with day start | with start | duration | column   (tried in this order)
//
// with day start and with start are the forms of group_by_start_parsers.hpp.
// A duration is tried before a column, so an item that begins with a valid
// duration is one; a column is a qualified identifier (price, t.price). The
// items keep the order written, equal items included. Only a missing GROUP
// is a quiet mismatch.
#pragma once

#include <string_view>
#include <vector>

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/group_by_start_parsers.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace zdr::query {

class group_by_parser : public ::zdr::query::grammar::labelled_grammar<std::vector<ast::group_by_item>> {
public:
    // What a syntax error names when no item follows GROUP BY.
    static constexpr std::string_view items_label =
        "any of duration, column_name, with_day_start(time-of-day, duration), with_start(AS RANGE, duration), ...";

    explicit group_by_parser(::zdr::query::grammar::error_context* context);

    ::zdr::query::grammar::qualified_identifier_rule column;
    datetime_duration_parser duration;
    duration_with_day_start_parser with_day_start;
    duration_with_start_parser with_start;
    rule<ast::group_by_item()> item;
};

} // namespace zdr::query
