/*
 * Parses the comma-separated assignments of an UPDATE into column and condition pairs, turning
 * plain literals into conditions on the way.
 */
#include "zdr/query/grammar/expression/update_assignments_rule.hpp"

#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query::grammar {

zdr::query::conditional_expression literal_to_condition(const ast::literal_value& literal)
{
    return std::visit(
        [](const auto& value) {
            // NULL arrives as std::monostate and needs its own branch; other values go to the
            // constructor as they are.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::monostate>)
                return zdr::query::conditional_expression(zdr::query::null_value{});
            else
                return zdr::query::conditional_expression(value);
        },
        literal);
}

ZDR_SPIRIT_RULES_BEGIN

update_assignments_rule::update_assignments_rule(error_context* context)
    : labelled_grammar(context, "update"), condition{context}
{
    // Both branches must yield a condition, so a literal is converted while a built condition is
    // moved.
    value = constant[([](const ast::literal_value& literal, auto& ctx, bool&) {
                at_c<0>(ctx.attributes) = literal_to_condition(literal);
            })] |
            condition[([](zdr::query::conditional_expression& built, auto& ctx, bool&) {
                at_c<0>(ctx.attributes) = std::move(built);
            })];
    assignment = (column > qi::lit('=') > value)[([](auto& parts, auto& ctx, bool&) {
        at_c<0>(ctx.attributes) = update_assignment(std::move(at_c<0>(parts)), std::move(at_c<1>(parts)));
    })];
    // In "a = 1, b" the list does not stop after 1: b is read as a column, so the missing "="
    // throws.
    start %= assignment % qi::lit(',');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
