// The digits of a fraction of a second, as nanoseconds.
//
// Reads one or more ASCII digits (nothing skipped before or between them),
// n of them, leading zeros counted, and yields digits x 10^(9 - n): ".5" is
// 500,000,000 ns, ".000000001" is 1 ns. No digit, more than nine digits, or a
// run that does not fit 64 bits is a failure. It always stands behind a "."
// and an expectation point, so a failure ends the parse with an expectation
// failure described as "fraction uint".
#pragma once

#include <cstdint>

#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/support/attributes.hpp>
#include <boost/spirit/home/support/info.hpp>

#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr {

struct fraction_uint_parser : ::zdr::query::grammar::typed_parser<fraction_uint_parser, std::int64_t> {
    static constexpr unsigned max_digits = 9;

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, const Iterator& last, Context&, const Skipper&, Attribute& attr) const
    {
        Iterator it = first;
        std::uint64_t number = 0;
        unsigned digits = 0;
        while (it != last && *it >= '0' && *it <= '9') {
            if (++digits > max_digits) return false; // more digits than a nanosecond count holds
            number = number * 10 + static_cast<std::uint64_t>(*it - '0');
            ++it;
        }
        if (digits == 0) return false;
        for (unsigned i = digits; i < max_digits; ++i) number *= 10;
        boost::spirit::traits::assign_to(static_cast<std::int64_t>(number), attr);
        first = it;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("fraction uint");
    }
};

} // namespace zdr
