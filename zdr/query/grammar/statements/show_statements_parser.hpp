// The grammars of the SHOW statements that name tables, and of SHOW TABLES.
//
//   show disk_usage on := KW SHOW label SHOW KW DISK_USAGE > KW ON > from list
//   show grants on     := KW SHOW label SHOW KW GRANTS > KW ON > from list
//   show table         := KW SHOW label SHOW KW TABLE > from list
//   show tables        := KW SHOW label SHOW KW TABLES label "end of input or LIMIT"
//                         [KW LIMIT > label "max_count" > unsigned 64-bit number]
//
// SHOW is "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or
// USER_PROPERTY": stored as soon as SHOW matched, so that a SHOW followed by
// no known second word reports it. Until the second word every mismatch is
// quiet (the next SHOW form is tried); after it every mismatch is a syntax
// error. KW is a whole word in any ASCII case; the from list is the FROM
// clause's (names with AS aliases, FIND(...)). A LIMIT above 2^64 - 1 is a
// syntax error; LIMIT 0 means no limit.
#pragma once

#include <string_view>

#include "zdr/query/ast/user_statement_records.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query/grammar/select/from_parser.hpp"

namespace zdr::query::grammar {

inline constexpr std::string_view show_label =
    "DISK_USAGE ON, GRANTS ON, TABLE or TABLES, USER, USERS or USER_PROPERTY";

template <typename Record>
class show_tables_of_parser : public labelled_grammar<Record> {
public:
    // `second_word` in lower case; `with_on`: ON follows it.
    show_tables_of_parser(error_context* context, const char* name, const char* second_word, bool with_on);

    from_parser tables;
};

using show_disk_usage_parser = show_tables_of_parser<ast::parsed_show_disk_usage>;
using show_grants_parser = show_tables_of_parser<ast::parsed_show_grants>;
using show_table_parser = show_tables_of_parser<ast::parsed_show_table>;

extern template class show_tables_of_parser<ast::parsed_show_disk_usage>;
extern template class show_tables_of_parser<ast::parsed_show_grants>;
extern template class show_tables_of_parser<ast::parsed_show_table>;

class show_tables_parser : public labelled_grammar<ast::parsed_show_tables> {
public:
    explicit show_tables_parser(error_context* context);
};

} // namespace zdr::query::grammar
