/*
 * Assembles the grammar for a list of time ranges and its optional clauses, and moves a finished
 * match into one time_ranges_clause. The constructor wires the rules, and build_time_ranges runs
 * only after the whole sequence has matched.
 */
#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"

namespace zdr::query::grammar {

namespace {

constexpr std::string_view ranges_label = "[RANGE(begin, end or +/-offset), ...]";

struct build_time_ranges {
    template <typename Attribute, typename Context>
    void operator()(Attribute& a, Context& context, bool&) const
    {
        // This is the start rule's own attribute. The rule is assigned with = and carries an
        // action, so Qi propagates nothing and each field must be written here.
        zdr::query::time_ranges_clause& out = at_c<0>(context.attributes);
        out.ranges = std::move(at_c<0>(a));
        take_optional_list(out.months, at_c<1>(a));
        take_optional_list(out.weekdays, at_c<2>(a));
        take_optional_list(out.times_of_day, at_c<3>(a));
        // Without a WITH clause the filter is overwritten with a default one, not left as it was.
        out.datepart = at_c<4>(a).value_or(zdr::time::datepart_filter{});
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

time_ranges_rule::time_ranges_rule(error_context* context)
    : labelled_grammar(context, "time range(s)"), datepart(context)
{
    const auto& kw = keyword_directive();

    // Tried once after the calendar clauses; the label stays even when the
    // word WITH is missing.
    with_datepart_clause %= qi::eps[label("WITH")] >> kw[qi::ascii::no_case["with"]] >> datepart;

    start = (qi::eps[label(ranges_label)] > ranges > -calendar.with_months_clause > -calendar.with_days_clause >
             -calendar.with_time_clause > -with_datepart_clause)[build_time_ranges{}];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
