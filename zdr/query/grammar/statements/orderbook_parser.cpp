#include "zdr/query/grammar/statements/orderbook_parser.hpp"

#include <boost/spirit/include/qi.hpp>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"

namespace zdr::query {

template class symbols_parser<ast::orderbook_engine>;
template class symbols_parser<ast::orderbook_mode>;

namespace {

namespace qi = boost::spirit::qi;
namespace zqg = ::zdr::query::grammar;

const zqg::enum_name_table<ast::orderbook_engine>& engine_names()
{
    static const zqg::enum_name_table<ast::orderbook_engine> table{
        {"COINBASE", ast::orderbook_engine::coinbase},
        {"CURRENEX", ast::orderbook_engine::currenex},
        {"NASDAQ", ast::orderbook_engine::nasdaq},
    };
    return table;
}

const zqg::enum_name_table<ast::orderbook_mode>& mode_names()
{
    static const zqg::enum_name_table<ast::orderbook_mode> table{
        {"TOP", ast::orderbook_mode::top},
        {"FULL", ast::orderbook_mode::full},
        {"COLLAPSED", ast::orderbook_mode::collapsed},
        {"COLLAPSED_DIFF_ONLY", ast::orderbook_mode::collapsed_diff_only},
    };
    return table;
}

// One time point t as the range [t, t + 1 ns) with a zero step.
grouped_time_interval single_point(const zdr::timespec& t) noexcept
{
    grouped_time_interval out;
    out.range.begin = t;
    zdr::timespec end = t;
    if (end.tv_nsec >= 999'999'999) {
        end.tv_nsec = 0;
        end.tv_sec = static_cast<std::int64_t>(static_cast<std::uint64_t>(end.tv_sec) + 1u);
    } else {
        ++end.tv_nsec;
    }
    out.range.end = end;
    return out;
}

// Stores the element's attribute as the rule's variant.
struct to_variant {
    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes) = std::move(attribute);
    }
};

struct push_offset {
    template <typename Context>
    void operator()(std::int64_t nanoseconds, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes).push_back(std::chrono::nanoseconds{nanoseconds});
    }
};

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

zqg::orderbook_level_rule::orderbook_level_rule(error_context* context)
    : orderbook_level_rule::base_type(start, "ORDERBOOK LEVEL"), expect_parser_base{context}
{
    const auto& kw = keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    const auto equals = qi::copy(qi::eps[label("'='")] >> qi::lit('='));
    start =
        qi::eps >> -((qi::lit(',') >> qi::eps[label("MAX_LEVEL")] >> kw[qi::ascii::no_case["max_level"]]) > equals >
                     (qi::eps[label("positive integer")] >>
                      qi::uint_parser<std::uint64_t>()[to_member<&ast::orderbook_level::max_level>{}])) >>
        -((qi::lit(',') >> qi::eps[label("LEVEL_ABS_DELTA")] >> kw[qi::ascii::no_case["level_abs_delta"]]) > equals >
          (qi::eps[label("positive float")] >> qi::double_[to_member<&ast::orderbook_level::level_abs_delta>{}])) >>
        -((qi::lit(',') >> qi::eps[label("LEVEL_REL_DELTA")] >> kw[qi::ascii::no_case["level_rel_delta"]]) > equals >
          (qi::eps[label("positive float")] >> qi::double_[to_member<&ast::orderbook_level::level_rel_delta>{}]));
}

orderbook_parser::orderbook_parser(zqg::error_context* context)
    : orderbook_parser::base_type(statement, "ORDERBOOK"),
      expect_parser_base{context},
      engine("engine", engine_names(), context),
      mode("mode", mode_names(), context),
      select(context),
      level(context)
{
    using record = ast::parsed_orderbook;
    const auto& kw = zqg::keyword_directive();
    const auto label = [this](std::string_view text) { return zqg::label(this, text); };
    const auto punct = [this](std::string_view text, char ch) {
        return qi::copy(qi::eps[zqg::label(this, text)] >> qi::lit(ch));
    };

    offsets = (qi::lit(',') >> qi::eps[label("OFFSETS")] >> kw[qi::ascii::no_case["offsets"]]) > punct("'='", '=') >
              punct("'('", '(') > (offset[push_offset{}] % qi::lit(',')) > punct("')'", ')');

    point_or_range = time_point[zqg::assign(&single_point)] |
                     (qi::lit('(') > grouped_range[zqg::assign([](const grouped_time_interval& g) { return g; })] >
                      punct("')'", ')'));
    time_definition = time_points[to_variant{}] | select[to_variant{}] | point_or_range[to_variant{}];

    statement = kw[qi::ascii::no_case["orderbook"]] > punct(orderbook_label, '(') > punct("SELECT", '(') >
                select[zqg::to_member<&record::subquery>{}] > punct("')'", ')') > punct("','", ',') >
                (qi::eps[label(orderbook_time_label)] >> time_definition[zqg::to_member<&record::time_definition>{}]) >
                -offsets[zqg::to_member<&record::offsets>{}] > punct("','", ',') >
                (qi::eps[label("ENGINE")] >> kw[qi::ascii::no_case["engine"]]) > punct("'='", '=') >
                engine[zqg::to_member<&record::engine>{}] > punct("','", ',') >
                (qi::eps[label("PRODUCT")] >> kw[qi::ascii::no_case["product"]]) > punct("'='", '=') >
                quoted_string[zqg::to_member<&record::product>{}] > punct("','", ',') >
                (qi::eps[label("MODE")] >> kw[qi::ascii::no_case["mode"]]) > punct("'='", '=') >
                mode[zqg::to_member<&record::mode>{}] > level[zqg::to_member<&record::level>{}] > punct("')'", ')');
}

#pragma GCC diagnostic pop

} // namespace zdr::query
