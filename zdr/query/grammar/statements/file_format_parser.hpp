// The file format clauses of COPY ("export format") and IMPORT ("import
// format"): what follows FORMAT [=].
//
//   format  := NC"CSV" | NC"TSV" | NC"PARQUET" | options
//   options := {defaults} > "[" > option ^ option ^ ... > label "']'" "]"
//   export options: DELIMITER, QUOTE, ESCAPE (char), WITH_HEADER (bool)
//   import options: DELIMITER, QUOTE_CHARACTER (char), FIRST_ROW_IS_HEADER
//   char option   := KW <word> > ["="] > label <its label> > quoted char > [","]
//   header option := KW <word> (["="] boolean | {true}) [","]
//
// NC is a word in any ASCII case without a word boundary: CSVX reads CSV
// and leaves X. A format word yields its preset (CSV and PARQUET: comma;
// TSV: tab; double quote, backslash, header true); a format word takes no
// options. In brackets the options come in any order, each at most once
// (a repeated one is refused as a missing "]"), at least one; the format is
// then CSV with the defaults for the options left out. Labels: "delimiter
// value", "quote character value", "escape character value"; anything else
// where a format must stand reports the label in force (the statement's
// "format"). Built by its statement, read-only while parsing.
#pragma once

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/shared_literals.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"

namespace zdr::query {

enum class file_format_flavour { export_format, import_format };

class file_format_parser : public boost::spirit::qi::grammar<grammar_iterator, ast::file_format_args(),
                                                             ::zdr::query::grammar::space_skipper>,
                           public expect_parser_base {
public:
    file_format_parser(::zdr::query::grammar::error_context* context, file_format_flavour flavour);

    template <typename Signature>
    using rule = boost::spirit::qi::rule<grammar_iterator, Signature, ::zdr::query::grammar::space_skipper>;

    rule<ast::file_format_args()> format_clause;
    rule<ast::file_format_args()> options;
    rule<char()> delimiter_option;
    rule<char()> quote_option;
    rule<char()> escape_option; // export only
    rule<bool()> header_option;
    ::zdr::query::grammar::quoted_char_rule quoted_char;
};

} // namespace zdr::query
