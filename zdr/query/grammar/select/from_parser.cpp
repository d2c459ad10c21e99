#include "zdr/query/grammar/select/from_parser.hpp"

#include <utility>

#include <fmt/format.h>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query {

namespace {

namespace zqg = ::zdr::query::grammar;

// A FIND request as a FROM source: read by the FIND grammar, then refused
// with a syntax error when it selects anything but time series. The refusal
// text is made during the parse, so it goes to the parse's own error
// context, where the label may view it.
struct checked_find_parser : ::zdr::query::grammar::typed_parser<checked_find_parser, table_source> {
    const find_parser* subject;
    const expect_parser_base* owner;

    checked_find_parser(const find_parser* s, const expect_parser_base* o) noexcept : subject{s}, owner{o} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context&, const Skipper& skipper,
               Attribute& attr) const
    {
        qi::skip_over(first, last, skipper);
        const grammar_iterator begin = first;
        grammar_iterator position = first;
        find_request request;
        boost::spirit::unused_type context;
        if (!subject->start.parse(position, last, context, skipper, request)) return false;
        std::string refusal = check_from_find_type(request);
        if (!refusal.empty()) {
            if (zqg::error_context* target = zqg::resolve_error_context(owner->context())) {
                target->owned_label = std::move(refusal);
                target->label = target->owned_label;
            }
            boost::throw_exception(qi::expectation_failure<grammar_iterator>(
                begin, last, boost::spirit::info("validate", boost::spirit::info(subject->name()))));
        }
        boost::spirit::traits::assign_to(table_source{std::move(request)}, attr);
        first = position;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("validate", boost::spirit::info(subject->name()));
    }
};

struct make_named_table {
    template <typename Attribute>
    table_source operator()(Attribute& a) const
    {
        auto& alias = at_c<1>(a); // boost::optional<std::string>
        return table_source{named_identifier(std::move(at_c<0>(a)), alias ? std::move(*alias) : std::string())};
    }
};

} // namespace

std::string check_from_find_type(const find_request& request)
{
    for (const find_request::criterion& part : request.criteria) {
        const auto* type = std::get_if<find_request::entry_type>(&part);
        if (type != nullptr && type->type != zdr::kernel::entry_type::timeseries)
            return fmt::format("no type, found type: {}", zdr::kernel::entry_type_name(type->type));
    }
    return {};
}

ZDR_SPIRIT_RULES_BEGIN

from_parser::from_parser(zqg::error_context* context) : labelled_grammar(context, "FROM clause"), find{context}
{
    const auto& kw = zqg::keyword_directive();

    named_table = (table_name >> -(kw[qi::ascii::no_case["as"]] > alias))[zqg::build(make_named_table{})];
    start %= qi::eps[label(plain_from_label)] > ((checked_find_parser(&find, this) | named_table) % qi::lit(','));
}

from_qualified_parser::from_qualified_parser(zqg::error_context* context)
    : labelled_grammar(context, "FROM clause"), find{context}
{
    const auto& kw = zqg::keyword_directive();

    as_tables = (kw[qi::ascii::no_case["as_tables"]] > qi::lit('(') > find > qi::lit(')'))[zqg::build(
        [](find_request& request) { return table_source{as_tables_request{std::move(request)}}; })];
    named_table = (table_name >> -(kw[qi::ascii::no_case["as"]] > alias))[zqg::build(make_named_table{})];
    start %= qi::eps[label(qualified_from_label)] >
             ((checked_find_parser(&find, this) | as_tables | named_table) % qi::lit(','));
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
