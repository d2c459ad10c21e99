/*
 * Parses IMPORT INTO ... FILES (...) into one record. Every option has a rule that yields a plain
 * value; options gathers whichever were written into a record, and start then adds the table name
 * read before them.
 */
#include "zdr/query/grammar/statements/import_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

import_table_parser::import_table_parser(error_context* context)
    : labelled_grammar(context, "import"), format_grammar(context, file_format_flavour::import_format)
{
    const auto& kw = keyword_directive();

    // The numbers are what the record carries, so they must agree with the code that reads
    // deduplication and push_mode: DEDUPLICATE = DROP stores 1.
    dedup_mode_symbols.add("disabled", 0)("drop", 1)("upsert", 2);
    push_mode_symbols.add("transactional", 0)("truncate", 1)("fast", 2)("async", 3);

    // The labels are semantic actions, and a rule with such actions defined by = would no longer
    // pass its value on by itself; %= keeps that.
    format_option %=
        kw[qi::ascii::no_case["format"]] > -qi::lit('=') > qi::eps[label("format")] > format_grammar > -qi::lit(',');
    deduplicate_option %= kw[qi::ascii::no_case["deduplicate"]] > -qi::lit('=') >
                          qi::eps[label("deduplication mode (DROP, UPSERT, DISABLED)")] > dedup_mode_symbols >
                          -qi::lit(',');
    push_mode_option %= kw[qi::ascii::no_case["push_mode"]] > -qi::lit('=') >
                        qi::eps[label("push mode (FAST, ASYNC)")] > push_mode_symbols > -qi::lit(',');
    uri_list %= (qi::eps[label("'['")] >> qi::lit('[')) > qi::eps[label("'uri' (, ...)")] >
                (quoted_string % qi::lit(',')) > qi::eps[label("'uri' (, ...) or ]")] > qi::lit(']');
    // The label is stored before the keyword is tried, so a failed attempt at this option still
    // leaves "uris" as the current label.
    uris_option %=
        (qi::eps[label("uris")] >> kw[qi::ascii::no_case["uris"]]) > -qi::lit('=') > uri_list > -qi::lit(',');
    // A count above 4294967295 does not fit the parser's type and fails, which the expectation
    // point turns into a syntax error.
    max_errors_option %= kw[qi::ascii::no_case["max_errors"]] > -qi::lit('=') > qi::eps[label("max error count")] >
                         qi::uint_parser<std::uint32_t>() > -qi::lit(',');
    // The permutation yields one optional per operand, in the order written here and not in the
    // order of the input: for "push_mode fast, format ..." positions 0 and 2 are set. The indexes
    // below must follow if an operand is added or moved; an option left out keeps the record's
    // default.
    options =
        (format_option ^ deduplicate_option ^ push_mode_option ^ uris_option ^ max_errors_option)[build([](auto& a) {
            ast::parsed_import_table record;
            if (at_c<0>(a)) record.format = *at_c<0>(a);
            if (at_c<1>(a)) record.deduplication = *at_c<1>(a);
            if (at_c<2>(a)) record.push_mode = *at_c<2>(a);
            if (at_c<3>(a)) record.uris = std::move(*at_c<3>(a));
            if (at_c<4>(a)) record.max_errors = *at_c<4>(a);
            return record;
        })];
    start = (kw[qi::ascii::no_case["import"]] > qi::eps[label("INTO")] > kw[qi::ascii::no_case["into"]] >
             qi::eps[label("table_name")] > identifier > qi::eps[label("FILES")] > kw[qi::ascii::no_case["files"]] >
             qi::eps[label("'('")] > qi::lit('(') > qi::eps[label("format")] > options > qi::eps[label("')'")] >
             qi::lit(')'))[leading_into<&ast::parsed_import_table::table_name>{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_import_grammar, import_table_parser)

} // namespace zdr::query::grammar
