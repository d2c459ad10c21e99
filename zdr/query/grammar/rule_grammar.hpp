// The frame of the grammars of the query language: a Qi grammar over one
// query text whose start rule is `start`, and the rule type its rules share.
//
//   class trim_table_rule : public labelled_grammar<ast::parsed_trim> {
//   public:
//       explicit trim_table_rule(error_context* context);
//       from_parser tables;                    // only the grammar's own rules
//       rule<time_ranges_clause()> in_clause;
//   };
//
// rule_grammar<T, space_skipper> skips white space between its elements;
// rule_grammar<T> reads bytes as they stand (a token, a literal). A
// labelled_grammar names what it expects in an error context
// (error_context.hpp): its label steps are qi::eps[label("TTL")]. A grammar
// is built once and only read while parsing.
#pragma once

#include <string>
#include <string_view>

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"

namespace zdr::query::grammar {

// A rule that skips white space between its elements.
template <typename Signature>
using skipping_rule = boost::spirit::qi::rule<iterator, Signature, space_skipper>;

template <typename Attribute, typename... Skipper>
class rule_grammar : public boost::spirit::qi::grammar<iterator, Attribute(), Skipper...> {
public:
    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature, Skipper...>;

    rule<Attribute()> start;

protected:
    // `name` describes the grammar in Spirit's own reports.
    explicit rule_grammar(const std::string& name = "unnamed-grammar")
        : boost::spirit::qi::grammar<iterator, Attribute(), Skipper...>(start, name)
    {}
};

template <typename Attribute>
class labelled_grammar : public rule_grammar<Attribute, space_skipper>, public expect_parser_base {
protected:
    labelled_grammar(error_context* context, const std::string& name)
        : rule_grammar<Attribute, space_skipper>(name), expect_parser_base{context}
    {}

    // The label step's action: stores `text` (which must outlive the
    // grammar) as what the grammar expects next.
    [[nodiscard]] label_action label(std::string_view text) const noexcept { return label_action{this, text}; }
};

} // namespace zdr::query::grammar
