// The grammar "tags clause": the tags a new table gets, in CREATE TABLE and
// CREATE AGGREGATED TABLE.
//
//   tags clause := label "WITH" [KW WITH > label "TAGS" > KW TAGS
//                  > label "'='" > "=" > label "'['" > "[" > tag list > "]"]
//   tag list    := label "quoted_tag_name or ']'"
//                  [quoted string (label "',' or ']'" "," > label "quoted_tag_name"
//                   > quoted string)*]
//
// Without WITH the clause reads nothing and yields no tags (its label step
// still runs, so a later failure may name "WITH"). After WITH every
// mismatch is a syntax error; the "=" is required. Tags are kept as
// written, duplicates included. Built by its owner, read-only while parsing.
#pragma once

#include <string>
#include <vector>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/lexical_rules.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class with_tags_rule : public labelled_grammar<std::vector<std::string>> {
public:
    explicit with_tags_rule(error_context* context);

    quoted_string_rule quoted_string;
    boost::spirit::qi::rule<iterator, std::vector<std::string>(), space_skipper> tag_list;
};

} // namespace zdr::query::grammar
