// Columns with a path into their JSON text: doc::JSON->'a'->0->>'b'.
//
//   json index      := quoted string            (a key)
//                    | ["+" | "-"] digit+        (an index, signed 32-bit)
//   path            := ["->" json index ("->" json index)*] "->>" json index
//   json identifier := qualified identifier [ "::" > NC"json" > path ]
//
// No white space anywhere inside (the caller skips it before the column).
// Every step but the last is written with "->", the last with "->>": a "->"
// followed by ">" ends the list of "->" steps. A name not followed by "::"
// has an empty path. After "::" the word json (any ASCII case) and then a
// path are expected: a syntax error otherwise (c::text, c::json->'a'). An
// index outside the signed 32-bit range is a syntax error at its first
// character, not a silently truncated number.
#pragma once

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query::grammar {

class json_index_rule : public rule_grammar<zdr::query::json_path_step> {
public:
    json_index_rule();

    quoted_string_rule key;
    boost::spirit::qi::rule<iterator, std::int32_t()> index;
};

} // namespace zdr::query::grammar

namespace zdr::query {

class json_identifier_parser : public ::zdr::query::grammar::rule_grammar<identifier> {
public:
    json_identifier_parser();

    ::zdr::query::grammar::qualified_identifier_rule name;
    ::zdr::query::grammar::json_index_rule step;
    boost::spirit::qi::rule<grammar_iterator, json_path()> path;
};

} // namespace zdr::query
