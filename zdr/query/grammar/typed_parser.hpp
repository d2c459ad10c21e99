// The frame of a parser written by hand: a Qi primitive parser whose
// attribute is one type in every context.
//
//   struct insert_body_parser : typed_parser<insert_body_parser, ast::parsed_insert_table> {
//       template <typename Context, typename Skipper, typename Attribute>
//       bool parse(iterator& first, const iterator& last, Context&, const Skipper&, Attribute&) const;
//       template <typename Context>
//       boost::spirit::info what(Context&) const;
//   };
#pragma once

#include <boost/spirit/home/qi/parser.hpp>

namespace zdr::query::grammar {

template <typename Derived, typename Attribute>
struct typed_parser : boost::spirit::qi::primitive_parser<Derived> {
    template <typename Context, typename Iterator>
    struct attribute {
        using type = Attribute;
    };
};

} // namespace zdr::query::grammar
