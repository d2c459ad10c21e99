// The smallest named grammars of the query language: names, table-qualified
// names, single-quoted texts and lists of names.
//
//   raw identifier        := (letter | "_" | "$") (letter | digit | "_" | "$")*
//                            (ASCII letters and digits; bytes >= 0x80 end a name)
//   unquoted identifier   := raw identifier; a name that begins with "$" is
//                            lower-cased (ASCII): $TIMESTAMP reads $timestamp,
//                            Price stays Price
//   quoted identifier     := '"' > (("\" > any byte) | (any byte - '"'))+ > '"'
//                            (a backslash takes the next byte literally; case
//                            and a leading "$" are kept; at least one byte)
//   identifier            := quoted identifier | unquoted identifier
//   qualified identifier  := identifier "." > identifier | identifier
//                            (no white space around the dot)
//   quoted string         := "'" > (("\" > any byte) | (any byte - "'"))* > "'"
//   grantee list          := identifier % ","   (white space around the commas)
//
// The token rules have no skipper: called from a skipping rule they skip
// white space once before the token, never inside or after it. After an
// opening quote, a missing byte after a backslash, a missing closing quote or
// an empty quoted identifier is an expectation failure (a syntax error at
// that position); a text that cannot begin the token fails quietly.
#pragma once

#include <string>
#include <vector>

#include <boost/range/iterator_range_core.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query::grammar {

// Copies the matched range into a string.
[[nodiscard]] std::string range_to_string(const boost::iterator_range<iterator>& range);

// A name that begins with "$" in ASCII lower case; any other name unchanged.
[[nodiscard]] std::string lower_dollar_identifier(std::string name) noexcept;

class unquoted_identifier_rule : public rule_grammar<std::string> {
public:
    unquoted_identifier_rule();

    boost::spirit::qi::rule<iterator, boost::iterator_range<iterator>()> raw_identifier; // "raw identifier"
};

class quoted_identifier_rule : public rule_grammar<std::string> {
public:
    quoted_identifier_rule();
};

class identifier_rule : public rule_grammar<std::string> {
public:
    identifier_rule();

    unquoted_identifier_rule unquoted;
    quoted_identifier_rule quoted;
};

// An identifier read as an unqualified zdr::query::identifier.
class identifier_value_rule : public rule_grammar<zdr::query::identifier> {
public:
    identifier_value_rule();

    identifier_rule name;
};

class qualified_identifier_rule : public rule_grammar<zdr::query::identifier> {
public:
    qualified_identifier_rule();

    identifier_rule name;
};

class quoted_string_rule : public rule_grammar<std::string> {
public:
    quoted_string_rule();
};

class grantee_list_rule : public rule_grammar<std::vector<std::string>, space_skipper> {
public:
    grantee_list_rule();

    identifier_rule name;
};

// The same grammars under the names other grammar sources use for them.
using plain_identifier_rule = unquoted_identifier_rule;
using quoted_identifier_string_rule = quoted_identifier_rule;
using identifier_record_rule = identifier_value_rule;

} // namespace zdr::query::grammar
