/*
 * Builds time points from fixed digit layouts in layers: digits become a checked civil date and
 * the seconds of the day, these become a timespec, and the quoted SQL and ODBC forms wrap the
 * result. Rules hold the member rules and grammars by reference, so a grammar object must outlive
 * every parse through it.
 */
#include "zdr/query/grammar/time/date_time_literals.hpp"

#include <optional>

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/fraction_uint_parser.hpp"
#include "zdr/query/grammar/time/time_point_conversions.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query::grammar {

namespace {

// A two-digit field whose value must stay within `limit`: a larger value is
// a quiet mismatch that consumes nothing.
qi::rule<iterator, unsigned()> bounded_two_digits(unsigned limit)
{
    qi::rule<iterator, unsigned()> r;
    // Exactly two digits are read before the limit is tested, so "7" and "24" both fail for a
    // limit of 23.
    r = qi::uint_parser<unsigned, 10, 2, 2>()[assign_if([limit](unsigned v) -> std::optional<unsigned> {
        if (v > limit) return std::nullopt;
        return v;
    })];
    // Copying a qi::rule copies its definition, so the result does not depend on the local r.
    return r;
}

// The whitespace class of the literals, matched one byte at a time.
const auto blank = qi::copy(qi::ascii::space);

} // namespace

ZDR_SPIRIT_RULES_BEGIN

date_rule::date_rule() : rule_grammar("YYYY-MM-DD")
{
    year %= qi::uint_parser<unsigned, 10, 4, 4>();
    month %= qi::uint_parser<unsigned, 10, 2, 2>();
    day %= qi::uint_parser<unsigned, 10, 2, 2>();
    composed = (year >> qi::lit('-') >> month >> qi::lit('-') >>
                day)[assign([](const auto& a) { return make_civil_date(at_c<0>(a), at_c<1>(a), at_c<2>(a)); })];
    // 2023-02-30 passes composed as three numbers and is refused only here, quietly.
    start = composed[assign_if([](const zdr::time::civil_date& date) -> std::optional<zdr::time::civil_date> {
        if (!zdr::time::is_valid(date)) return std::nullopt;
        return date;
    })];
}

clock_time_rule::clock_time_rule() : rule_grammar("hh:mm:ss")
{
    hours = bounded_two_digits(23);
    minutes = bounded_two_digits(59);
    seconds = bounded_two_digits(60); // a leap second counts as 60 s
    // 23:59:60 gives 82,800 + 3,540 + 60 = 86,400.
    start = (hours >> qi::lit(':') >> minutes >> qi::lit(':') >> seconds)[assign([](const auto& a) {
        return std::int64_t{at_c<0>(a)} * 3600 + std::int64_t{at_c<1>(a)} * 60 + std::int64_t{at_c<2>(a)};
    })];
}

date_time_rule::date_time_rule() : rule_grammar("YYYY-MM-DD hh:mm:ss[.nnnnnnnnn]")
{
    date_only = date[assign([](const zdr::time::civil_date& d) { return civil_date_to_timespec(d); })];
    fraction %= (qi::lit('.') > zdr::fraction_uint_parser()) | qi::attr(std::int64_t{0});
    // The blank is omitted so that the action sees three values: midnight of the date, seconds of
    // the day and nanoseconds. For 23:59:60 the 86,400 s added lead to the next midnight.
    start = (date_only >> qi::omit[blank] >> clock >> fraction)[assign([](const auto& a) {
        zdr::timespec t = at_c<0>(a);
        zdr::time::add_duration(t, zdr::timespec{at_c<1>(a), 0});
        return zdr::time::add_nanoseconds(t, at_c<2>(a));
    })];
}

ansi_timespec_rule::ansi_timespec_rule() : rule_grammar("ansi timespec")
{
    // Up to the quote a mismatch is quiet (>>), so another form can still be tried; after it a
    // mismatch ends the parse (>).
    date_form %=
        qi::ascii::no_case["date"] >> qi::omit[*blank] >> (qi::lit('\'') > date_time.date_only > qi::lit('\''));
    timestamp_form %=
        qi::ascii::no_case["timestamp"] >> qi::omit[*blank] >> (qi::lit('\'') > date_time > qi::lit('\''));
    start %= date_form | timestamp_form;
}

odbc_timespec_rule::odbc_timespec_rule() : rule_grammar("odbc timespec")
{
    d_form %=
        (qi::lit('d') | qi::lit('D')) >> qi::omit[*blank] >> (qi::lit('\'') > date_time.date_only > qi::lit('\''));
    ts_form %= qi::ascii::no_case["ts"] >> qi::omit[*blank] >> (qi::lit('\'') > date_time > qi::lit('\''));
    start %= d_form | ts_form;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
