// The grammars "aggregated table function" and its list: the columns of
// CREATE AGGREGATED TABLE.
//
//   aggregation      := kind "(" expression ")"          (no window of its own)
//   timestamp form   := aggregation "." > "$timestamp"   (no white space after ".")
//   definition       := (timestamp form | aggregation) NC"OVER" NC"$window" NC"AS" name
//   function         := definition | column name          (a plain column, no output name)
//   list             := function % ","
//
// The kind is the longest name of the aggregation table (any ASCII case, no
// word boundary): sum_of_squares(x) is kind 10, not sum. first(p).$timestamp
// and first.$timestamp(p) are both kind 46; a timestamp form of a kind that
// has none (sum(p).$timestamp) is refused and the entry falls back to the
// plain column (here "sum"), leaving the rest to the statement. Words of
// the definition need no boundary; white space may stand between them. The
// only syntax error of its own: "." after an aggregation not followed by
// "$timestamp". A trailing "," is left to the statement.
#pragma once

#include <list>
#include <string>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/query/ast/aggregated_table_function.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

using aggregation_table = ascii_symbols<zdr::aggregation_type>;

// The aggregation names of aggregated tables, made from the kind records
// (aggregation_call_names: avg and abs_energy included, the .$timestamp
// kinds written as one name).
void aggregation_symbols(aggregation_table& table);

class aggregated_table_function_rule : public labelled_grammar<zdr::query::aggregated_table_function> {
public:
    explicit aggregated_table_function_rule(error_context* context);

    rule<zdr::query::aggregated_table_function()> definition;
    identifier_record_rule column;
    aggregation_table kinds;
    expression_rule operand;
    identifier_rule name;
    rule<zdr::query::expression()> aggregation;
    rule<zdr::query::expression()> timestamp_aggregation;
};

class aggregated_table_function_list_rule : public labelled_grammar<std::list<zdr::query::aggregated_table_function>> {
public:
    explicit aggregated_table_function_list_rule(error_context* context);

    aggregated_table_function_rule function;
};

} // namespace zdr::query::grammar
