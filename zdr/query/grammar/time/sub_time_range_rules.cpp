/*
 * Builds the grammars for sub-select ranges, grouped ranges and lists of time points. The
 * sub-select rule stores names and offsets unresolved in its bounds, while the grouped rule
 * computes its end from its begin during the parse. An action runs only after the sequence it is
 * attached to has matched, so a partial match stores no value.
 */
#include "zdr/query/grammar/time/sub_time_range_rules.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/time/wrapping.hpp"

namespace zdr::query::grammar {

namespace {

// Stores the list read as the rule's value, replacing what it held.
struct take_points {
    template <typename Context>
    void operator()(std::vector<zdr::timespec>& points, Context& context, bool&) const
    {
        // Attribute 0 of the context is the rule's own value; the list read is handed over by move
        // instead of copied.
        at_c<0>(context.attributes) = std::move(points);
    }
};

} // namespace

zdr::time::duration negated_duration(const zdr::time::duration& d) noexcept
{
    using zdr::time::wrapping_negate;
    zdr::time::duration n;
    n.years = wrapping_negate(d.years);
    n.months = wrapping_negate(d.months);
    n.days = wrapping_negate(d.days);
    // There is no carry between the two parts: 1 s 500,000,000 ns becomes -1 s -500,000,000 ns, so
    // tv_nsec can be negative here.
    n.exact = zdr::timespec{wrapping_negate(d.exact.tv_sec), wrapping_negate(d.exact.tv_nsec)};
    return n;
}

ZDR_SPIRIT_RULES_BEGIN

sub_time_range_rule::sub_time_range_rule() : rule_grammar("time range"), impl(std::string("sub time range impl"))
{
    using begin_type = zdr::query::sub_time_interval::begin_type;
    using end_type = zdr::query::sub_time_interval::end_type;

    begin = name[assign([](const zdr::query::identifier& id) { return begin_type{id}; })] |
            time_point[assign([](const zdr::timespec& t) { return begin_type{t}; })];

    // The written sign ends up in the counts: "-1d" stores days as -1, and "--1d" stores them as
    // 1.
    end = name[assign([](const zdr::query::identifier& id) { return end_type{id}; })] |
          (qi::lit('-') >> offset)[assign([](const zdr::time::duration& d) { return end_type{negated_duration(d)}; })] |
          (qi::lit('+') >> offset)[assign([](const zdr::time::duration& d) { return end_type{d}; })] |
          time_point[assign([](const zdr::timespec& t) { return end_type{t}; })];

    impl = (begin >> qi::lit(',') >> end)[assign([](const auto& a) {
        return zdr::query::sub_time_interval{at_c<0>(a), at_c<1>(a)};
    })];

    // The optional keyword cannot fail, so a mismatch always meets the expectation point. The
    // parentheses make one operand of the rest, so a bad bound is reported from before the "(".
    start %= -qi::ascii::no_case["range"] > (qi::lit('(') >> impl >> qi::lit(')'));
}

grouped_time_range_rule::grouped_time_range_rule()
    : rule_grammar("grouped time range"), end(time_point, duration), impl(std::string("grouped time ranges impl"))
{
    group_duration %=
        duration | (keyword_directive()[qi::ascii::no_case["$timestamp"]] >> qi::attr(zdr::time::duration{}));

    // The offset counts from the bound written first, before the two are ordered: 2021-06-02, -1d
    // gives 2021-06-01 to 2021-06-02.
    impl = (time_point >> qi::lit(',') >> end.start >> qi::lit(',') >> group_duration)[assign([](const auto& a) {
        const zdr::timespec& begin = at_c<0>(a);
        return zdr::query::grouped_time_interval{zdr::time::make_interval(begin, resolve_range_end(begin, at_c<1>(a))),
                                                 at_c<2>(a)};
    })];
    start %= impl;
}

time_points_list_rule::time_points_list_rule()
    : time_points_list_rule::base_type(impl, "time points list"), impl(std::string("time points list impl"))
{
    // The list is read into a value of its own and moved into the result
    // only once the closing parenthesis matched: points read by an earlier
    // parse, or by a failed one, never reach the result.
    impl = (qi::lit('(') >> (time_point % qi::lit(',')) >> qi::lit(')'))[take_points{}];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
