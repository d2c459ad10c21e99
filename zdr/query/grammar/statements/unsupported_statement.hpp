// A statement form whose grammar this version does not have yet.
//
// It reads the words that set the form apart (SHOW TABLES, CREATE USER,
// SELECT), each a whole word in any ASCII case with white space before it,
// and storing the family label after the first word (SHOW, DROP, ALTER and
// CREATE share their first word between forms). When a word is missing it
// fails quietly, so the next form of the same first word can be tried. Once
// every word matched, it stores "a supported statement (SHOW TABLES is not
// supported yet)" as the label and raises an expectation failure at the
// first letter of the statement: the user gets the ordinary syntax-error
// report, never a crash or a wrong statement.
//
// Usable as a Spirit component (attribute unused) and called directly by
// the statement dispatch.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/home/support/unused.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"

namespace zdr::query::grammar {

class unsupported_statement : public boost::spirit::qi::primitive_parser<unsupported_statement> {
public:
    // `words` in upper case ("SHOW", "TABLES"); `form` names the statement
    // in the label; `family_label` (may be empty) is stored after the first
    // word. The owner's context receives the labels.
    unsupported_statement(const expect_parser_base* owner, std::vector<std::string> words,
                          std::string_view family_label, std::string_view form);

    template <typename Context, typename Iterator>
    struct attribute {
        using type = boost::spirit::unused_type;
    };

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(iterator& first, const iterator& last, Context&, const Skipper&, Attribute&) const
    {
        return run(first, last);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("unsupported statement");
    }

    // Fails quietly (position unchanged) when a word is missing; otherwise
    // throws boost::spirit::qi::expectation_failure<iterator>.
    bool run(iterator& first, iterator last) const;

    [[nodiscard]] std::string_view label() const noexcept { return shared_->label; }

private:
    struct data {
        const expect_parser_base* owner;
        std::vector<std::string> words;
        std::string_view family_label;
        std::string label;
    };
    // Shared so that copies made by Spirit keep viewing one label text.
    std::shared_ptr<const data> shared_;
};

} // namespace zdr::query::grammar
