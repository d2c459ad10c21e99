/*
 * Reads a quoted timestamp, then lets an optional cast suffix, parsed to an enum value, select how
 * apply_timestamp_cast cuts its nanoseconds.
 */
#include "zdr/query/grammar/time/quoted_timestamp_rule.hpp"

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

zdr::timespec apply_timestamp_cast(zdr::timespec t, timestamp_cast cast) noexcept
{
    switch (cast) {
    case timestamp_cast::nanoseconds: break;
    // Integer division drops the digits below a millisecond: 123,456,789 becomes 123,000,000.
    case timestamp_cast::milliseconds: t.tv_nsec = t.tv_nsec / 1'000'000 * 1'000'000; break;
    // A tv_nsec below one full second divides to 0.
    case timestamp_cast::seconds: t.tv_nsec = t.tv_nsec / 1'000'000'000 * 1'000'000'000; break;
    }
    return t;
}

ZDR_SPIRIT_RULES_BEGIN

timespec_cast_rule::timespec_cast_rule() : rule_grammar("timespec cast parser")
{
    const auto& kw = keyword_directive();
    // A matched keyword has no value of its own, so qi::attr supplies the enumerator.
    nanoseconds %= kw[qi::ascii::no_case["timestamp_ns"]] >> qi::attr(timestamp_cast::nanoseconds);
    milliseconds %= kw[qi::ascii::no_case["timestamp_ms"]] >> qi::attr(timestamp_cast::milliseconds);
    seconds %= kw[qi::ascii::no_case["timestamp_s"]] >> qi::attr(timestamp_cast::seconds);
    start %= qi::lit("::") >> (nanoseconds | milliseconds | seconds);
}

quoted_timestamp_rule::quoted_timestamp_rule() : rule_grammar("duckdb timespec parser")
{
    // The plain = leaves the value to the action, which merges both parts; without a cast, suffix
    // is empty.
    start = (qi::lit('\'') >> date_time >> qi::lit('\'') >> -cast)[assign([](const auto& a) {
        const zdr::timespec& t = at_c<0>(a);
        const auto& suffix = at_c<1>(a); // an optional cast
        return suffix ? apply_timestamp_cast(t, *suffix) : t;
    })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
