// The grammar "copy table": the rows of a SELECT written to a file.
//
//   copy      := KW COPY > label "(SELECT...)" > "(" > SELECT
//                > (label "')'" ")") > (label "'INTO'" NC"INTO")
//                > label "output file path" > quoted string
//                > (label "'FORMAT'" NC"FORMAT") > ["="] > label "format"
//                > export format > overwrite
//   overwrite := KW OVERWRITE (["="] boolean | {true}) | {true}
//
// NC is a word in any ASCII case without a word boundary; the export
// format is file_format_parser.hpp's. Only OVERWRITE with false (with or
// without "=") gives false; an "=" not followed by a boolean is left to the
// statement. After COPY every mismatch is a syntax error. Built once,
// read-only while parsing.
#pragma once

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"
#include "zdr/query/grammar/statements/file_format_parser.hpp"

namespace zdr::query::grammar {

class copy_select_parser : public labelled_grammar<ast::parsed_copy_select> {
public:
    explicit copy_select_parser(error_context* context);

    select_rule select_grammar;
    file_format_parser format;
    rule<bool()> overwrite;
    quoted_string_rule quoted_string;
};

} // namespace zdr::query::grammar
