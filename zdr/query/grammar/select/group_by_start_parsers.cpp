#include "zdr/query/grammar/select/group_by_start_parsers.hpp"

#include <type_traits>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

} // namespace

ZDR_SPIRIT_RULES_BEGIN

custom_grouping_parser::custom_grouping_parser(zqg::error_context* context)
    : labelled_grammar(context, "group by with custom start, duration")
{
    const auto& kw = zqg::keyword_directive();

    as_range %= kw[qi::ascii::no_case["as"]] > qi::eps[label("RANGE")] > kw[qi::ascii::no_case["range"]] >
                qi::attr(zdr::time::as_range_start);
    start_value = as_range[zqg::assign([](zdr::time::sys_nanoseconds t) { return t; })] |
                  time_of_day[zqg::assign([](std::chrono::nanoseconds since_midnight) {
                      return zdr::time::sys_nanoseconds{since_midnight};
                  })];
    start = (qi::eps[label("start time or AS RANGE")] > start_value > qi::eps[label("','")] > qi::lit(',') >
             qi::eps[label("duration")] > duration)[zqg::assign([](const auto& a) {
        return zdr::time::duration_with_start{at_c<0>(a), at_c<1>(a)};
    })];
}

template <typename Record>
basic_duration_start_parser<Record>::basic_duration_start_parser(zqg::error_context* context)
    : ::zdr::query::grammar::labelled_grammar<Record>(context, std::is_same_v<Record, ast::duration_with_day_start>
                                                                   ? "GROUP BY duration with day start"
                                                                   : "GROUP BY duration with start"),
      custom(context)
{
    const auto& kw = zqg::keyword_directive();
    const char* keyword = std::is_same_v<Record, ast::duration_with_day_start> ? "with_day_start" : "with_start";

    this->start = (kw[qi::ascii::no_case[keyword]] > qi::eps[this->label("'('")] > qi::lit('(') > custom >
                   qi::eps[this->label("')'")] > qi::lit(')'))[zqg::assign([](const zdr::time::duration_with_start& s) {
        return Record{s.start, s.duration};
    })];
}

ZDR_SPIRIT_RULES_END

template class basic_duration_start_parser<ast::duration_with_day_start>;
template class basic_duration_start_parser<ast::duration_with_start>;

} // namespace zdr::query
