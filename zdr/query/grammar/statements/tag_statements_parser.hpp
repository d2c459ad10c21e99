// The grammars of the tag statements.
//
//   attach tags := KW ATTACH > (label "TAGS" KW TAGS) > tag list
//                  > (label "TO" KW TO) > from list
//   detach tags := KW DETACH > (label "TAGS" KW TAGS) > tag list
//                  > (label "FROM" KW FROM) > from list
//   get tags    := KW GET > (label "TAGS" KW TAGS) > (label "FROM" KW FROM) > from list
//   tag list    := quoted string ("," quoted string)*
//
// KW is a whole word in any ASCII case. Without the first word the grammar
// fails quietly; after it every mismatch is a syntax error naming the label
// stored last, at the start of the element that failed (before the white
// space in front of it). A "," not followed by a quoted tag ends the list
// before it. Tags are kept as written (unescaped), empty and repeated
// names included.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"

namespace zdr::query::grammar {

// ATTACH TAGS ... TO and DETACH TAGS ... FROM.
template <typename Record>
class tag_change_parser : public labelled_grammar<Record> {
public:
    // Words in lower case; `target_label` in upper case ("TO", "FROM").
    tag_change_parser(error_context* context, const char* name, const char* first_word, const char* target_word,
                      const char* target_label);

    from_parser tables;
    quoted_string_rule quoted_string;
    skipping_rule<std::vector<std::string>()> tag_list;
};

using attach_tags_parser = tag_change_parser<ast::parsed_attach_tags>;
using detach_tags_parser = tag_change_parser<ast::parsed_detach_tags>;

extern template class tag_change_parser<ast::parsed_attach_tags>;
extern template class tag_change_parser<ast::parsed_detach_tags>;

class get_tags_parser : public labelled_grammar<ast::parsed_get_tags> {
public:
    explicit get_tags_parser(error_context* context);

    from_parser tables;
};

} // namespace zdr::query::grammar
