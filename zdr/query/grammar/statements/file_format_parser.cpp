/*
 * Builds the file format clause in one of two flavours, chosen once at construction: the flavour
 * decides the option keywords and whether an escape option exists. The format_clause rule tries
 * the three format words, each yielding a preset, and then the bracketed options, which start from
 * default arguments and replace just the values written.
 */
#include "zdr/query/grammar/statements/file_format_parser.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

// Sets the format and the delimiter; the quote, escape and header keep the defaults of
// file_format_args.
ast::file_format_args preset(ast::file_kind format, char delimiter)
{
    ast::file_format_args args;
    args.format = format;
    args.delimiter = delimiter;
    return args;
}

// The bracketed options over the defaults; a value given replaces its default.
template <typename T, typename Optional>
void set_if(T& field, const Optional& value)
{
    if (value) field = *value;
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

file_format_parser::file_format_parser(zqg::error_context* context, file_format_flavour flavour)
    : file_format_parser::base_type(format_clause,
                                    flavour == file_format_flavour::export_format ? "export format" : "import format"),
      expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    const bool exporting = flavour == file_format_flavour::export_format;

    // The optional comma belongs to the option itself, so options may be separated by a comma or
    // by white space alone, and a comma before "]" is accepted.
    delimiter_option %= kw[qi::ascii::no_case["delimiter"]] > -qi::lit('=') > qi::eps[label("delimiter value")] >
                        quoted_char > -qi::lit(',');
    // qi::copy stores the expression by value. A plain auto would keep references to temporaries
    // that are gone when header_option is defined below.
    const auto header_value = qi::copy((-qi::lit('=') >> zqg::boolean_literal) | qi::attr(true));
    if (exporting) {
        quote_option %= kw[qi::ascii::no_case["quote"]] > -qi::lit('=') > qi::eps[label("quote character value")] >
                        quoted_char > -qi::lit(',');
        escape_option %= kw[qi::ascii::no_case["escape"]] > -qi::lit('=') > qi::eps[label("escape character value")] >
                         quoted_char > -qi::lit(',');
        header_option %= kw[qi::ascii::no_case["with_header"]] >> header_value >> -qi::lit(',');
        // The leading eps matches on any input and so makes "[" an expected token: a missing one
        // is a syntax error, not a quiet failure. The ^ operator gives one optional per option, in
        // the order written here and not in the order of the input, and needs at least one match,
        // so «[]» is refused.
        options = (qi::eps > qi::lit('[') > (delimiter_option ^ quote_option ^ escape_option ^ header_option) >
                   (qi::eps[label("']'")] >> qi::lit(']')))[zqg::build([](auto& a) {
            ast::file_format_args args;
            set_if(args.delimiter, at_c<0>(a));
            set_if(args.quote, at_c<1>(a));
            set_if(args.escape, at_c<2>(a));
            set_if(args.header, at_c<3>(a));
            return args;
        })];
    } else {
        quote_option %= kw[qi::ascii::no_case["quote_character"]] > -qi::lit('=') >
                        qi::eps[label("quote character value")] > quoted_char > -qi::lit(',');
        header_option %= kw[qi::ascii::no_case["first_row_is_header"]] >> header_value >> -qi::lit(',');
        // Without an escape option the header moves to index 2, where the export branch has it at
        // 3. escape_option stays undefined in this flavour and must not be used in its rules.
        options = (qi::eps > qi::lit('[') > (delimiter_option ^ quote_option ^ header_option) >
                   (qi::eps[label("']'")] >> qi::lit(']')))[zqg::build([](auto& a) {
            ast::file_format_args args;
            set_if(args.delimiter, at_c<0>(a));
            set_if(args.quote, at_c<1>(a));
            set_if(args.header, at_c<2>(a));
            return args;
        })];
    }
    // The options rule must stay last: it raises a syntax error when "[" is missing, so any word
    // placed after it would not be tried.
    format_clause %= (qi::ascii::no_case["csv"] >> qi::attr(preset(ast::file_kind::csv, ','))) |
                     (qi::ascii::no_case["tsv"] >> qi::attr(preset(ast::file_kind::tsv, '\t'))) |
                     (qi::ascii::no_case["parquet"] >> qi::attr(preset(ast::file_kind::parquet, ','))) | options;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
