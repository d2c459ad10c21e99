// The syntax error of an element that must follow what was already read.
//
// Most rules of the query grammar fail quietly and leave the text to the
// rule around them; where a rule has read a part that only one element can
// complete (an operator, a separator), that element missing is a syntax
// error that can name it. As the last alternative after the element,
//
//   (qi::lit(',') >> (item | missing_element<item_type>{this, "item after ','"}))
//
// stores the label in the grammar's error context and raises the
// expectation failure where the missing element should begin (after the
// white space there), so the report reads "At line 1: expected item after
// ','." with its caret there. It never matches; its attribute type is the
// element's, so the alternative keeps the element's attribute.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/spirit/home/qi/detail/expectation_failure.hpp>
#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/throw_exception.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/error_context.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

// Stores `label` for `owner` and raises the syntax error at `where`.
[[noreturn]] inline void throw_missing_element(const expect_parser_base* owner, std::string_view label, iterator where,
                                               iterator last)
{
    expect_parser_base::expect(owner, label);
    boost::throw_exception(
        boost::spirit::qi::expectation_failure<iterator>(where, last, boost::spirit::info(std::string(label))));
}

// As throw_missing_element with a label made during the parse: the error
// context keeps it.
[[noreturn]] inline void throw_missing_element_made(const expect_parser_base* owner, std::string label, iterator where,
                                                    iterator last)
{
    boost::spirit::info what(label);
    if (error_context* target = resolve_error_context(owner->context())) {
        target->owned_label = std::move(label);
        target->label = target->owned_label;
    }
    boost::throw_exception(boost::spirit::qi::expectation_failure<iterator>(where, last, std::move(what)));
}

template <typename Attribute>
struct missing_element : typed_parser<missing_element<Attribute>, Attribute> {
    const expect_parser_base* owner;
    std::string_view label; // a literal: the grammar's error context keeps a view of it

    missing_element(const expect_parser_base* o, std::string_view l) noexcept : owner{o}, label{l} {}

    template <typename Context, typename Skipper, typename Attr>
    bool parse(iterator& first, const iterator& last, Context&, const Skipper& skipper, Attr&) const
    {
        iterator where = first;
        boost::spirit::qi::skip_over(where, last, skipper);
        throw_missing_element(owner, label, where, last);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info(std::string(label));
    }
};

} // namespace zdr::query::grammar
