// The grammar "nuke bucket": one bucket, by its name or by a table and the
// bucket's offset in it.
//
//   nuke   := KW NUKE > label "BUCKET" > KW BUCKET > label "WITH" > KW WITH
//             > (label "ID or OFFSET" (id | offset))
//   id     := KW ID > (label "id" quoted string)          {name, "", 0}
//   offset := KW OFFSET > label "offset" > integer > label "FROM" > KW FROM
//             > label "TABLE" > KW TABLE > label "table_name" > identifier
//                                                           {"", table, offset}
//
// The integer is signed 64-bit, optional sign directly before the digits,
// no word boundary after it (OFFSET 5FROM TABLE t reads); a value out of
// range is refused. The grouped elements report a failure just behind the
// word before them (WITH, ID). After NUKE every mismatch is a syntax error.
// Built once, read-only while parsing.
#pragma once

#include <cstdint>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class nuke_bucket_rule : public labelled_grammar<ast::parsed_nuke> {
public:
    explicit nuke_bucket_rule(error_context* context);

    quoted_string_rule quoted_string;
    boost::spirit::qi::rule<iterator, std::int64_t()> offset_rule;
    identifier_rule identifier;
    rule<ast::parsed_nuke()> by_id;
    rule<ast::parsed_nuke()> by_offset;
};

} // namespace zdr::query::grammar
