/*
 * Reads ip(a.b.c.d) and packs the four octets into one 32-bit number, first octet highest.
 */
#include "zdr/query/grammar/lexical/ipv4_address_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

ipv4_address_rule::ipv4_address_rule() : rule_grammar("IPv4 address"), address(std::string("address"))
{
    // One to three digits, at most 255: a larger value fails the octet.
    const qi::uint_parser<std::uint8_t, 10, 1, 3> octet;
    address = (octet > qi::lit('.') > octet > qi::lit('.') > octet > qi::lit('.') > octet)[assign([](const auto& a) {
        return std::uint32_t{at_c<0>(a)} << 24 | std::uint32_t{at_c<1>(a)} << 16 | std::uint32_t{at_c<2>(a)} << 8 |
               std::uint32_t{at_c<3>(a)};
    })];
    start %= qi::ascii::no_case["ip"] >> qi::lit('(') >> address >> qi::lit(')');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
