/*
 * Parses PUT in two stages: written reads the type word, identifier and value into a record, then
 * start checks that the value suits the type. The check may also change the record, turning an
 * integer into a double.
 */
#include "zdr/query/grammar/statements/put_parser.hpp"

#include <utility>

#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/util/names.hpp"

namespace zdr::query::grammar {

namespace {

// Fails the step (a syntax error behind an expectation point) when the
// value of the rule's record does not suit its kind.
struct check_record {
    template <typename Attribute, typename Context>
    void operator()(const Attribute&, Context& context, bool& pass) const
    {
        // Attribute 0 of the context is the rule's own record, reached by reference, so a
        // conversion made by the check stays in the result.
        pass = check_put_compatibility(at_c<0>(context.attributes));
    }
};

} // namespace

// Tells whether the value's alternative fits the entry type; the record is not const because of
// the double case.
bool check_put_compatibility(ast::parsed_put& record) noexcept
{
    using zdr::kernel::entry_type;
    switch (record.entry_type) {
    case entry_type::blob:
    case entry_type::string: return std::holds_alternative<std::string>(record.value);
    case entry_type::integer: return std::holds_alternative<std::int64_t>(record.value);
    // A whole number is accepted for a double and widened in place: 5 becomes 5.0. Integers beyond
    // 2^53 may be rounded.
    case entry_type::double_:
        if (const auto* integer = std::get_if<std::int64_t>(&record.value))
            record.value = static_cast<double>(*integer);
        return std::holds_alternative<double>(record.value);
    case entry_type::timestamp: return std::holds_alternative<zdr::timespec>(record.value);
    // Entry types not listed above are refused whatever the value.
    default: return false;
    }
}

ZDR_SPIRIT_RULES_BEGIN

put_parser::put_parser(error_context* context)
    : labelled_grammar(context, "put"), entry_type("entry_type", zdr::kernel::entry_type_names, context)
{
    const auto& kw = keyword_directive();

    written = (kw[qi::ascii::no_case["put"]] > entry_type > qi::eps[label("identifier")] > identifier >
               qi::eps[label("content")] > value)[build([](auto& a) {
        return ast::parsed_put{at_c<0>(a), std::move(at_c<1>(a)), std::move(at_c<2>(a))};
    })];
    // The check must come last, when the record is already filled; its label is stored first so
    // that a mismatch is reported as an incompatible type.
    start %= written > qi::eps[label("incompatible type")] > qi::eps[check_record{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_put_grammar, put_parser)

} // namespace zdr::query::grammar
