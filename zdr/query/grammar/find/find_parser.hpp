// The grammar "find": FIND(...), a selection of entries by tags, name
// prefix and suffix, and kind.
//
//   find      := NC"FIND" > "(" > item (NC"AND" > item)* ["," > recursive] > ")"
//   item      := tag | prefix | suffix | type | NC"NOT" > tag
//   tag       := NC"TAG" > "=" > tag name
//   tag name  := tag part ("||" tag part)*
//   tag part  := quoted string | $table      (any other name refuses the part)
//   prefix    := NC"PREFIX" > "=" > quoted string
//   suffix    := NC"SUFFIX" > "=" > quoted string
//   type      := NC"TYPE" > "=" > BLOB | DOUBLE | INTEGER | INT | INT64 | TAG
//                | STRING | TIMESTAMP | HSET | STREAM | DEQUE | TS
//   recursive := NC"RECURSIVE" > "=" > (NC"TRUE" | NC"FALSE")
//
// NC: the letters in any ASCII case, with no word-boundary test (NOTTAG
// reads NOT TAG; findings reads FIND and then fails at "ings"). White space
// is skipped before every token. Without FIND the grammar fails quietly;
// after it every mismatch is a syntax error naming the label stored last:
//   after FIND                  "(find_expression AND ...)"
//   before each item            "TYPE, PREFIX, TAG or NOT TAG"
//   after each item             "AND or ')'"
//   after TAG/PREFIX/SUFFIX/TYPE/RECURSIVE   "'='"
//   after TAG =                 "quoted_tag_name"   (also before each "||": "'||'")
//   after PREFIX = / SUFFIX =   "quoted_prefix_name" / "quoted_suffix_name"
//   after TYPE =                "entry_type (one of BLOB, ..., DEQUE or TS)"
//   after NOT                   "TAG"
//   after ","                   "RECURSIVE"
//   after RECURSIVE =           "TRUE or FALSE"
// The closing ")" stores no label of its own.
//
// Built once by its owner and only read afterwards; labels go to the
// owner's error context.
#pragma once

#include <string>

#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/lexical/symbols_parser.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

extern template class symbols_parser<zdr::kernel::entry_type>;

class find_parser : public ::zdr::query::grammar::labelled_grammar<find_request> {
public:
    explicit find_parser(::zdr::query::grammar::error_context* context);

    symbols_parser<zdr::kernel::entry_type> entry_type;
    ::zdr::query::grammar::quoted_string_rule quoted_string;
    ::zdr::query::grammar::identifier_record_rule tag_identifier; // $table only

    rule<find_request::tag()> tag_name;
    rule<find_request::criterion()> tag_criterion;
    rule<find_request::criterion()> prefix_criterion;
    rule<find_request::criterion()> suffix_criterion;
    rule<find_request::criterion()> type_criterion;
    rule<find_request::criterion()> positive_criterion;
    rule<find_request::criterion()> not_tag_criterion;
    rule<bool()> recursive_setting;
};

} // namespace zdr::query

namespace zdr::query::grammar {

// Whether an identifier item of a tag list is $table: the column name
// exactly "$table", no qualifier, no JSON path (a plain $TABLE is lowered
// by the identifier rule and passes; a quoted "$TABLE" does not).
[[nodiscard]] bool is_table_identifier(const zdr::query::identifier& value) noexcept;

// The NOT TAG term of a parsed tag (copied).
[[nodiscard]] zdr::query::find_request::criterion negate_tag(const zdr::query::find_request::tag& tag);

} // namespace zdr::query::grammar
