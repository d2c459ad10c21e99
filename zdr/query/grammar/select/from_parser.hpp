// The grammar "FROM clause": the tables a statement names.
//
//   plain form      := label "table_name or FIND(...), ..."
//                      > source {"," source}
//   plain source    := checked find | name [KW AS > alias]
//   qualified form  := label "table_name or FIND(...) or AS_TABLES(FIND(...)), ..."
//                      > source {"," source}
//   qualified source:= checked find | KW AS_TABLES > "(" > find > ")"
//                    | qualified name [KW AS > alias]
//
// A name is an identifier (a quoted one may hold spaces and keywords), a
// qualified name also db.t (no blanks around the dot); an alias is written
// after AS only ("t a" leaves "a" to the statement). FIND is tried first and
// begins with the letters FIND without a word boundary, so an unquoted name
// such as findings reads as a FIND request and fails. A "," not followed by
// a source ends the list before it. The list never fails quietly: no source
// where it begins is a syntax error naming the form's label.
//
// A checked FIND may only select time series: a TYPE part naming any other
// kind is a syntax error at the start of the request whose expected text is
// "no type, found type: <kind>" (the first such part). AS_TABLES(FIND(...))
// takes any kind.
//
// Built once by their owners; only read while parsing (the refusal text of
// a checked FIND goes to the parse's own error context).
#pragma once

#include <string>
#include <string_view>

#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/grammar/find/find_parser.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query {

inline constexpr std::string_view plain_from_label = "table_name or FIND(...), ...";
inline constexpr std::string_view qualified_from_label = "table_name or FIND(...) or AS_TABLES(FIND(...)), ...";

// Empty when every TYPE part of the request names the time-series kind (or
// there is none); else "no type, found type: <kind>" for the first that
// does not.
[[nodiscard]] std::string check_from_find_type(const find_request& request);

class from_parser : public ::zdr::query::grammar::labelled_grammar<ast::table_list> {
public:
    explicit from_parser(::zdr::query::grammar::error_context* context);

    find_parser find;
    ::zdr::query::grammar::identifier_value_rule table_name;
    ::zdr::query::grammar::identifier_rule alias;
    rule<table_source()> named_table;
};

class from_qualified_parser : public ::zdr::query::grammar::labelled_grammar<ast::table_list> {
public:
    explicit from_qualified_parser(::zdr::query::grammar::error_context* context);

    find_parser find;
    rule<table_source()> as_tables;
    ::zdr::query::grammar::qualified_identifier_rule table_name;
    ::zdr::query::grammar::identifier_rule alias;
    rule<table_source()> named_table;
};

} // namespace zdr::query
