#include "zdr/query/analysis/having_check.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/expression/condition_rewrites.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace having_check_detail {

bool has_window_function(const expression& e)
{
    if (e.tag() == value_tag::window) return true;
    if (e.tag() == value_tag::sub_select) return false;
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) { found = found || has_window_function(operand); });
    return found;
}

// The expression or an operand of it at any depth has `term` as its
// condition form.
bool contains_term(const expression& e, const conditional_expression& term)
{
    if (const auto form = to_conditional_expression(e); form && *form == term) return true;
    if (e.tag() == value_tag::sub_select) return false;
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || contains_term(operand, term); });
    return found;
}

identifier flat_pivot_name(const identifier& c)
{
    identifier out;
    out.column_name = fmt::format("{}.{}", c.table_name, c.column_name);
    return out;
}

class term_checker {
public:
    term_checker(const ast::parsed_select& statement, analysis_context& context)
        : pivot_{statement.pivot.has_value()}, context_{context}
    {}

    // (target, replacement) pairs of the PIVOT rewrites found.
    std::vector<std::pair<conditional_expression, conditional_expression>> rewrites;

    zdr_error_t check(const conditional_expression& t)
    {
        const std::uint8_t tag = t.tag();
        if (tag == condition_tag::column) return column(t, std::get<identifier>(t.storage()));
        if (tag == condition_tag::aggregation) return aggregation(t);
        if (tag == condition_tag::agg_timestamp)
            return report_rule(context_.messages, zdr_e_not_implemented,
                               "Got unsupported function '{}' in the HAVING clause.",
                               conditional_expression_to_string(t));
        if (tag == condition_tag::sub_select) return zdr_e_ok;
        zdr_error_t code = zdr_e_ok;
        for_each_operand(t, [&](const conditional_expression& operand) {
            if (!is_failure(code)) code = check(operand);
        });
        return code;
    }

private:
    bool selected(const conditional_expression& t) const
    {
        for (const client_function& entry : context_.select_list)
            if (contains_term(entry.expression, t)) return true;
        return false;
    }

    zdr_error_t column(const conditional_expression& t, const identifier& c)
    {
        if (!c.column_name.empty() && c.column_name.front() == '$') return zdr_e_ok;
        if (selected(t)) return zdr_e_ok;
        if (pivot_ && !c.table_name.empty()) {
            rewrites.emplace_back(t, conditional_expression{flat_pivot_name(c)});
            return zdr_e_ok;
        }
        return report_rule(context_.messages, zdr_e_invalid_query, "Got unselected column '{}' in the HAVING clause.",
                           to_text(c));
    }

    zdr_error_t aggregation(const conditional_expression& t)
    {
        if (selected(t)) return zdr_e_ok;
        const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(t.storage());
        if (node) {
            const auto* operand = std::get_if<identifier>(&node->operand.storage());
            if (pivot_ && operand != nullptr && !operand->table_name.empty()) {
                rewrites.emplace_back(node->operand, conditional_expression{flat_pivot_name(*operand)});
                return zdr_e_ok;
            }
        }
        const std::string operand_text = node ? conditional_expression_to_string(node->operand) : std::string{};
        return report_rule(context_.messages, zdr_e_invalid_query, "Got unselected function '{}' in the HAVING clause.",
                           aggregation_call_to_string(node ? node->op.aggregation : aggregation_none, operand_text));
    }

    bool pivot_ = false;
    analysis_context& context_;
};

} // namespace having_check_detail

bool having_mentions_column(const conditional_expression& condition, const identifier& column)
{
    if (const auto* c = std::get_if<identifier>(&condition.storage())) return *c == column;
    if (condition.tag() == condition_tag::sub_select) return false;
    bool found = false;
    for_each_operand(condition, [&](const conditional_expression& operand) {
        found = found || having_mentions_column(operand, column);
    });
    return found;
}

zdr_error_t check_having(const ast::parsed_select& statement, analysis_context& context)
{
    namespace detail = having_check_detail;
    if (context.having_truth == condition_truth::always_true) return zdr_e_ok;

    for (const client_function& entry : context.select_list) {
        if (entry.alias.empty()) continue;
        identifier alias;
        alias.column_name = entry.alias;
        if (const auto form = to_conditional_expression(entry.expression)) {
            context.having = substitute_condition(context.having, conditional_expression{alias}, *form);
            continue;
        }
        if (!having_mentions_column(context.having, alias)) continue;
        if (detail::has_window_function(entry.expression))
            return report_rule(context.messages, zdr_e_invalid_query, "Got invalid function '{}' in the HAVING clause.",
                               expression_to_string(entry.expression));
        return report_rule(context.messages, zdr_e_not_implemented,
                           "Got unsupported function '{}' in the HAVING clause.",
                           expression_to_string(entry.expression));
    }

    detail::term_checker checker{statement, context};
    const zdr_error_t code = checker.check(context.having);
    for (const auto& [target, replacement] : checker.rewrites)
        context.having = substitute_condition(context.having, target, replacement);
    return code;
}

} // namespace zdr::query
