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
    : custom_grouping_parser::base_type(start, "group by with custom start, duration"), expect_parser_base{context}
{
    const auto& kw = zqg::keyword_directive();

    as_range %= kw[qi::ascii::no_case["as"]] > qi::eps[zqg::label(this, "RANGE")] > kw[qi::ascii::no_case["range"]] >
                qi::attr(zdr::time::as_range_start);
    start_value = as_range[zqg::assign([](zdr::time::sys_nanoseconds t) { return t; })] |
                  time_of_day[zqg::assign([](std::chrono::nanoseconds since_midnight) {
                      return zdr::time::sys_nanoseconds{since_midnight};
                  })];
    start = (qi::eps[zqg::label(this, "start time or AS RANGE")] > start_value > qi::eps[zqg::label(this, "','")] >
             qi::lit(',') > qi::eps[zqg::label(this, "duration")] > duration)[zqg::assign([](const auto& a) {
        return zdr::time::duration_with_start{at_c<0>(a), at_c<1>(a)};
    })];
}

template <typename Record>
basic_duration_start_parser<Record>::basic_duration_start_parser(zqg::error_context* context)
    : basic_duration_start_parser::base_type(start, std::is_same_v<Record, ast::duration_with_day_start>
                                                        ? "GROUP BY duration with day start"
                                                        : "GROUP BY duration with start"),
      expect_parser_base{context},
      custom(context)
{
    const auto& kw = zqg::keyword_directive();
    const char* keyword = std::is_same_v<Record, ast::duration_with_day_start> ? "with_day_start" : "with_start";

    start = (kw[qi::ascii::no_case[keyword]] > qi::eps[zqg::label(this, "'('")] > qi::lit('(') > custom >
             qi::eps[zqg::label(this, "')'")] > qi::lit(')'))[zqg::assign([](const zdr::time::duration_with_start& s) {
        return Record{s.start, s.duration};
    })];
}

ZDR_SPIRIT_RULES_END

template class basic_duration_start_parser<ast::duration_with_day_start>;
template class basic_duration_start_parser<ast::duration_with_start>;

} // namespace zdr::query
