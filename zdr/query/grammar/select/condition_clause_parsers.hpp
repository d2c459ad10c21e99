// The grammars "PREWHERE", "WHERE" and "HAVING": a keyword and one condition.
//
//   clause := KW <keyword> > label "[NOT] condition [AND or OR condition ...]"
//             > condition
//
// KW is the whole word in any ASCII case ("$" ends it: WHERE$timestamp > 0
// reads WHERE and then the condition). Only a missing keyword is a quiet
// mismatch; a keyword not followed by a condition the condition grammar
// accepts is a syntax error naming that label (or one stored later inside
// the condition). Each grammar owns its condition grammar and with it an
// expression component; only read while parsing.
#pragma once

#include <string_view>

#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/grammar/expression/entry_rules.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query {

// What a syntax error names when a condition clause has no condition.
inline constexpr std::string_view condition_clause_label = "[NOT] condition [AND or OR condition ...]";

class condition_clause_parser : public ::zdr::query::grammar::labelled_grammar<conditional_expression> {
public:
    // `keyword` in lower case; `name` is the grammar's name.
    condition_clause_parser(::zdr::query::grammar::error_context* context, const char* keyword, const char* name);

    ::zdr::query::grammar::condition_rule condition;
};

class pre_where_parser : public condition_clause_parser {
public:
    explicit pre_where_parser(::zdr::query::grammar::error_context* context)
        : condition_clause_parser(context, "prewhere", "PREWHERE")
    {}
};

class where_parser : public condition_clause_parser {
public:
    explicit where_parser(::zdr::query::grammar::error_context* context)
        : condition_clause_parser(context, "where", "WHERE")
    {}
};

class having_parser : public condition_clause_parser {
public:
    explicit having_parser(::zdr::query::grammar::error_context* context)
        : condition_clause_parser(context, "having", "HAVING")
    {}
};

} // namespace zdr::query
