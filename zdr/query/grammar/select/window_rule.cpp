#include "zdr/query/grammar/select/window_rule.hpp"

#include <cstdint>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

ZDR_SPIRIT_RULES_BEGIN

window_rule::window_rule(error_context* error_context_)
    : window_rule::base_type(window, "window"), context{error_context_}
{
    const auto& kw = keyword_directive();
    const qi::uint_parser<std::uint32_t, 10, 1, -1> row_count;

    partition_list %= qi::ascii::no_case["partition"] >> qi::ascii::no_case["by"] >> (identifier % qi::lit(','));
    // The list alone (no comma after it) is no prefix: the alternative puts
    // back an empty list over whatever the failed branch had read.
    partition_prefix %= (partition_list >> qi::lit(',')) | qi::attr(std::vector<std::string>());

    extent = duration[assign([](const zdr::time::duration& d) { return ast::window_extent{d}; })] |
             row_count[assign([](std::uint32_t rows) { return ast::window_extent{std::uint64_t{rows}}; })];

    hopping_window = (kw[qi::ascii::no_case["hoppingwindow"]] >> qi::lit('(') >> partition_prefix >> extent >>
                      qi::lit(',') >> extent >> qi::lit(')'))[build(
        [](auto& a) { return ast::make_parsed_window(std::move(at_c<0>(a)), at_c<1>(a), at_c<2>(a)); })];
    tumbling_window =
        (kw[qi::ascii::no_case["tumblingwindow"]] >> qi::lit('(') >> partition_prefix >> extent >> qi::lit(')'))[build(
            [](auto& a) { return ast::make_parsed_window(std::move(at_c<0>(a)), at_c<1>(a), at_c<1>(a)); })];
    infinite_window = (kw[qi::ascii::no_case["infinitewindow"]] >> qi::lit('(') >>
                       (partition_list | qi::attr(std::vector<std::string>())) >> qi::lit(')'))[build([](auto& a) {
        return ast::make_parsed_window(std::move(a), ast::infinite_window_duration, ast::infinite_window_duration);
    })];

    window %= hopping_window | tumbling_window | infinite_window;
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
