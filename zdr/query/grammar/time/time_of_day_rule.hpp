// The grammar "time": a time of day as nanoseconds since midnight.
//
//   hours ":" minutes [ ":" seconds [ "." fraction ] ]
//
// Hours, minutes and seconds are one or two digits each, with no range
// check: 99:99:99 is 362,439 s and 25:00 runs into the next day. The fraction
// is one to nine digits; once the "." is read it must follow, else the parse
// ends with an expectation failure described as "fraction uint". A ":" not
// followed by seconds is left unread. Raw characters, no skipping.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>

#include "zdr/query/grammar/iterator.hpp"

namespace zdr::query::grammar {

class time_of_day_rule : public boost::spirit::qi::grammar<iterator, std::chrono::nanoseconds()> {
public:
    time_of_day_rule();
    ~time_of_day_rule();

    // Runs the start rule from first; on a match first is moved past it.
    bool parse(iterator& first, iterator last, std::chrono::nanoseconds& out) const;

    template <typename Signature>
    using rule = boost::spirit::qi::rule<iterator, Signature>;

    rule<std::uint32_t()> hours_field;
    rule<std::uint32_t()> minutes_field;
    rule<std::uint64_t()> seconds_field;
    rule<std::int64_t()> second_fraction;      // nanoseconds
    rule<std::int64_t()> seconds_and_fraction; // nanoseconds
    rule<std::int64_t()> optional_seconds;     // nanoseconds, 0 when absent
    rule<std::chrono::nanoseconds()> time_of_day;
};

} // namespace zdr::query::grammar
