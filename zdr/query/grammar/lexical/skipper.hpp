// The white space of the query language: the ASCII space class, bytes 9 to 13
// and 32. No byte of 0x80 or above is white space, whatever the locale.
#pragma once

#include <boost/spirit/home/qi/char/char_class.hpp>
#include <boost/spirit/home/support/char_encoding/ascii.hpp>
#include <boost/spirit/home/support/common_terminals.hpp>

namespace zdr::query::grammar {

// The skipper as rules declare it (qi::rule<iterator, T(), space_skipper>).
using space_skipper = boost::spirit::ascii::space_type;

// The skipper as rules receive it once compiled; code that runs a rule by
// hand passes one of these.
using compiled_skipper = boost::spirit::qi::char_class<
    boost::spirit::tag::char_code<boost::spirit::tag::space, boost::spirit::char_encoding::ascii>>;

} // namespace zdr::query::grammar
