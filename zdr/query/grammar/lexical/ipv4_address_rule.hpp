// The grammar "IPv4 address": an address written ip(a.b.c.d).
//
//   IPv4 address := "ip" "(" address ")"            ("ip" in any ASCII case,
//                                                    no word boundary)
//   address      := octet > "." > octet > "." > octet > "." > octet
//   octet        := one to three decimal digits, 0 to 255 (010 is 10)
//
// The value is a << 24 | b << 16 | c << 8 | d. White space is skipped
// between all tokens, also around the dots. Up to and including the first
// octet a mismatch is quiet (ip(256.1.1.1) is no address); after it a
// missing dot or octet is an expectation failure (ip(10.0.0) fails at the
// ")"). A dotted quad without ip( ) is never an address: it would read the
// leading digits of dates and numbers.
#pragma once

#include <cstdint>

#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"
#include "zdr/query/grammar/lexical/skipper.hpp"
#include "zdr/query/grammar/rule_grammar.hpp"

namespace zdr::query::grammar {

class ipv4_address_rule : public rule_grammar<std::uint32_t, space_skipper> {
public:
    ipv4_address_rule();
    ipv4_address_rule(const ipv4_address_rule&) = delete;
    ipv4_address_rule& operator=(const ipv4_address_rule&) = delete;

    boost::spirit::qi::rule<iterator, std::uint32_t(), space_skipper> address;
};

} // namespace zdr::query::grammar
