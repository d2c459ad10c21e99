// The grammar "window": the window of CREATE AGGREGATED TABLE.
//
//   window    := hopping | tumbling | infinite          (tried in this order)
//   hopping   := KW HOPPINGWINDOW "(" [partition ","] extent "," extent ")"
//   tumbling  := KW TUMBLINGWINDOW "(" [partition ","] extent ")"   (hop = size)
//   infinite  := KW INFINITEWINDOW "(" [partition] ")"   (size = hop = infinite)
//   partition := "PARTITION" "BY" identifier % ","   (plain literals: PARTITIONBY a reads)
//   extent    := duration | count
//   count     := digit+ up to 4,294,967,295, a number of rows
//
// A duration needs a unit (5min, 1h), so a bare number is a count; an
// identifier never begins with a digit, so in HOPPINGWINDOW(PARTITION BY a,
// 1h, 30min) the list ends after a. The grammar stores no label and raises
// no syntax error of its own (only a broken double-quoted name does): a
// mismatch leaves the position where it was and the statement decides.
// Values are not checked here (zero, negative or mixed kinds).
#pragma once

#include <string>
#include <vector>

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/window.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/time/duration_parsers.hpp"

namespace zdr::query::grammar {

class window_rule : public boost::spirit::qi::grammar<iterator, ast::parsed_window(), space_skipper> {
public:
    // The context is kept for the statement's sake; no rule here writes it.
    explicit window_rule(error_context* context);

    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature, space_skipper>;

    error_context* context;
    zdr::query::datetime_duration_parser duration;
    identifier_rule identifier;
    rule<std::vector<std::string>()> partition_list;
    rule<std::vector<std::string>()> partition_prefix; // partition "," or nothing
    rule<ast::window_extent()> extent;
    rule<ast::parsed_window()> hopping_window;
    rule<ast::parsed_window()> tumbling_window;
    rule<ast::parsed_window()> infinite_window;
    rule<ast::parsed_window()> window;
};

} // namespace zdr::query::grammar
