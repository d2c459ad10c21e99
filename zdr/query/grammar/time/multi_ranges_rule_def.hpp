// The definition of basic_multi_ranges_rule, for the units that
// instantiate it (one per kind of range).
#pragma once

#include <utility>

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/calendar_range_rules.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

// Moves the list read through the normalisation into the rule's value:
// sorted in place, no copy.
struct normalize_list_action {
    template <typename List, typename Context>
    void operator()(List& list, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes) = zdr::time::detail::normalize_intervals(std::move(list));
    }
};

template <typename Range, typename List>
basic_multi_ranges_rule<Range, List>::basic_multi_ranges_rule()
    : rule_grammar<List, space_skipper>("multi ranges"), ranges_list(std::string("ranges list"))
{
    ranges_list %= boost::spirit::qi::lit('[') > (range % boost::spirit::qi::lit(',')) > boost::spirit::qi::lit(']');
    this->start = ranges_list[normalize_list_action{}] |
                  range[assign([](const typename List::value_type& one) { return List{one}; })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
