// The grammar "import": rows of files loaded into a table.
//
//   import  := KW IMPORT > label "INTO" > KW INTO > label "table_name" > identifier
//              > label "FILES" > KW FILES > label "'('" > "(" > label "format"
//              > option ^ option ^ ... > label "')'" > ")"
//   options, each at most once, in any order, each ending with [","]:
//     KW FORMAT > ["="] > label "format" > import format
//     KW DEDUPLICATE > ["="] > label "deduplication mode (DROP, UPSERT, DISABLED)" > mode
//     KW PUSH_MODE > ["="] > label "push mode (FAST, ASYNC)" > mode
//     (label "uris" KW URIS) > ["="] > uri list
//     KW MAX_ERRORS > ["="] > label "max error count" > unsigned 32-bit count
//   uri list := (label "'['" "[") > label "'uri' (, ...)" > quoted string % ","
//               > label "'uri' (, ...) or ]" > "]"
//
// Modes are words in any ASCII case, longest first, no word boundary:
// disabled 0, drop 1, upsert 2; transactional 0, truncate 1, fast 2,
// async 3 (every push mode parses; the analysis refuses the first two).
// The import format is file_format_parser.hpp's. No option at all, or a
// repeated one, is a syntax error. After IMPORT every mismatch is a syntax
// error. Built once, read-only while parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/grammar/lexical/ascii_symbols.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/statements/file_format_parser.hpp"

namespace zdr::query::grammar {

class import_table_parser : public labelled_grammar<ast::parsed_import_table> {
public:
    explicit import_table_parser(error_context* context);

    identifier_rule identifier;
    file_format_parser format_grammar;
    rule<ast::file_format_args()> format_option;
    rule<std::int32_t()> deduplicate_option;
    ascii_symbols<std::int32_t> dedup_mode_symbols;
    rule<std::int32_t()> push_mode_option;
    ascii_symbols<std::int32_t> push_mode_symbols;
    rule<std::vector<std::string>()> uris_option;
    rule<std::vector<std::string>()> uri_list;
    rule<std::uint32_t()> max_errors_option;
    quoted_string_rule quoted_string;
    rule<ast::parsed_import_table()> options;
};

} // namespace zdr::query::grammar
