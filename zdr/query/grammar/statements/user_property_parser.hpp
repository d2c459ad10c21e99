// The grammars of SET, DROP and SHOW USER_PROPERTY.
//
//   set  := KW SET label "USER_PROPERTY" KW USER_PROPERTY
//           > label "key='value', ..." > pair
//           > ((label "','" ",") > label "key='value', ..." > pair)*
//   pair := identifier > (label "'='" "=") > label "'value'" > quoted string
//   drop := KW DROP label "TABLE, USER or USER_PROPERTY" KW USER_PROPERTY
//           > label "key, ..." > identifier ("," identifier)*
//   show := KW SHOW label SHOW KW USER_PROPERTY > label "key, ..." > key list
//
// Keys are identifiers (a plain name, or a double-quoted one with backslash
// escapes), values quoted strings; both are kept as written. Until
// USER_PROPERTY every mismatch is quiet; after it a mismatch is a syntax
// error naming the label stored last. A "," not followed by a key ends the
// key list before it; in SET a "," must be followed by a pair.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class set_user_properties_parser : public labelled_grammar<ast::parsed_set_user_properties> {
public:
    explicit set_user_properties_parser(error_context* context);

    rule<std::pair<std::string, std::string>()> pair;
    identifier_rule identifier;
    quoted_string_rule quoted_string;
};

// DROP USER_PROPERTY and SHOW USER_PROPERTY.
template <typename Record>
class user_property_keys_parser : public labelled_grammar<Record> {
public:
    user_property_keys_parser(error_context* context, const char* name, const char* first_word,
                              const char* family_label);

    identifier_rule identifier;
    skipping_rule<std::vector<std::string>()> key_list;
};

using drop_user_properties_parser = user_property_keys_parser<ast::parsed_drop_user_properties>;
using show_user_properties_parser = user_property_keys_parser<ast::parsed_show_user_properties>;

extern template class user_property_keys_parser<ast::parsed_drop_user_properties>;
extern template class user_property_keys_parser<ast::parsed_show_user_properties>;

} // namespace zdr::query::grammar
