// The grammar "ORDERBOOK": an order book rebuilt from the rows of a SELECT.
//
//   orderbook := KW ORDERBOOK > (label L "(") > (label "SELECT" "(") > select
//                > (label "')'" ")") > (label "','" ",")
//                > (label TD time definition) > [offsets]
//                > (label "','" ",") > (label "ENGINE" KW ENGINE) > (label "'='" "=") > engine
//                > (label "','" ",") > (label "PRODUCT" KW PRODUCT) > (label "'='" "=") > quoted string
//                > (label "','" ",") > (label "MODE" KW MODE) > (label "'='" "=") > mode
//                > level clauses > (label "')'" ")")
//   time definition := "(" time point % "," ")"           a list of points
//                    | select                              the rows of a SELECT
//                    | time point                          [t, t + 1 ns), zero step
//                    | "(" > grouped range > (label "')'" ")")
//   offsets  := ("," label "OFFSETS" KW OFFSETS) > (label "'='" "=") > (label "'('" "(")
//               > duration % "," > (label "')'" ")")   (time-of-day durations, in ns)
//   level    := ["," label "MAX_LEVEL" KW MAX_LEVEL > (label "'='" "=") > (label "positive integer" uint64)]
//               ["," label "LEVEL_ABS_DELTA" KW LEVEL_ABS_DELTA > ... (label "positive float" real)]
//               ["," label "LEVEL_REL_DELTA" KW LEVEL_REL_DELTA > ... (label "positive float" real)]
//
// L is "((SELECT...), (P.I.T or RANGE...), OFFSETS=..., ENGINE=..., PRODUCT=...,
// MODE=..., MAX_LEVEL=...)", TD "date or (start,end,interval) or (date1, date2,...)".
// Engines (COINBASE, CURRENEX, NASDAQ) and modes (TOP, FULL, COLLAPSED,
// COLLAPSED_DIFF_ONLY) match in any case, longest first, without a word
// boundary. Without ORDERBOOK the grammar fails quietly; after it every
// mismatch is a syntax error naming the label stored last. Values are kept
// as written: the order-book engine judges them.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"
#include "zdr/query/grammar/time/generalized_timespec_rule.hpp"
#include "zdr/query/grammar/time/sub_time_range_rules.hpp"

namespace zdr::query {

extern template class symbols_parser<zdr::finance::execution_engine_type>;
extern template class symbols_parser<zdr::finance::execution_mode>;

} // namespace zdr::query

namespace zdr::query::grammar {

inline constexpr std::string_view orderbook_label =
    "((SELECT...), (P.I.T or RANGE...), OFFSETS=..., ENGINE=..., PRODUCT=..., MODE=..., MAX_LEVEL=...)";
inline constexpr std::string_view orderbook_time_label = "date or (start,end,interval) or (date1, date2,...)";

class orderbook_level_rule : public labelled_grammar<ast::orderbook_level> {
public:
    explicit orderbook_level_rule(error_context* context);
};

class orderbook_parser : public labelled_grammar<ast::parsed_orderbook> {
public:
    explicit orderbook_parser(error_context* context);

    symbols_parser<zdr::finance::execution_engine_type> engine;
    symbols_parser<zdr::finance::execution_mode> mode;
    quoted_string_rule quoted_string;
    select_rule select;
    generalized_timespec_rule time_point;
    time_duration_parser offset;
    rule<std::vector<std::chrono::nanoseconds>()> offsets;
    orderbook_level_rule level;
    grouped_time_range_rule grouped_range;
    time_points_list_rule time_points;
    rule<ast::orderbook_time_definition()> time_definition;
    rule<grouped_time_interval()> point_or_range;
    rule<zdr::finance::execution_engine_type()> engine_clause;
    rule<std::string()> product_clause;
    rule<zdr::finance::execution_mode()> mode_clause;
};

// Defines the parser's offsets, time definition and point-or-range rules
// (a unit of its own: the statement and these rules are costly to compile
// together).
void define_orderbook_time_rules(orderbook_parser& parser);

} // namespace zdr::query::grammar
