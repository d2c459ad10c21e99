#include "zdr/query/analysis/having_check.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/analysis/pivot_check.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/column_walkers.hpp"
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
    // What an aggregation reads is folded into its groups' values: no
    // column or expression of its operand is left for HAVING to test.
    if (e.tag() == value_tag::sub_select || e.tag() == value_tag::aggregation) return false;
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || contains_term(operand, term); });
    return found;
}

// After PIVOT a pivot value's column is the unqualified "value.column".
identifier flat_pivot_name(const std::string& value, const identifier& c)
{
    identifier out;
    out.column_name = fmt::format("{}.{}", value, c.column_name);
    out.path = c.path;
    return out;
}

bool is_special(const identifier& c) { return !c.column_name.empty() && c.column_name.front() == '$'; }

// The expression reads column `name` as it is, outside every aggregation:
// after grouping only such a reading leaves a column of that name.
bool reads_bare_column(const expression& e, const std::string& name)
{
    if (const auto* column = std::get_if<identifier>(&e.storage())) return column->column_name == name;
    switch (e.tag()) {
    case value_tag::aggregation:
    case value_tag::agg_timestamp:
    case value_tag::sub_select: return false;
    default: break;
    }
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || reads_bare_column(operand, name); });
    return found;
}

// The expression holds the aggregation `kind` of a column named `name`
// (whatever its table): PIVOT spreads that aggregate per value.
bool aggregates_column(const expression& e, aggregation_code kind, const std::string& name)
{
    if (const auto* node = std::get_if<expression_alternative<value_tag::aggregation>>(&e.storage()); node && *node) {
        const auto* column = std::get_if<identifier>(&(*node)->operand.storage());
        if (column != nullptr && (*node)->op.aggregation == kind && column->column_name == name) return true;
    }
    if (e.tag() == value_tag::sub_select) return false;
    bool found = false;
    for_each_operand(e, [&](const expression& operand) { found = found || aggregates_column(operand, kind, name); });
    return found;
}

zdr_error_t unselected_column(std::vector<std::string>& messages, const identifier& c)
{
    return report_rule(messages, zdr_e_invalid_query, "Got unselected column '{}' in the HAVING clause.", to_text(c));
}

zdr_error_t unselected_function(std::vector<std::string>& messages, const conditional_expression& t)
{
    const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(t.storage());
    const std::string operand_text = node ? conditional_expression_to_string(node->operand) : std::string{};
    return report_rule(messages, zdr_e_invalid_query, "Got unselected function '{}' in the HAVING clause.",
                       aggregation_call_to_string(node ? node->op.aggregation : aggregation_none, operand_text));
}

// Whether a term stands in an entry of the select list.
bool in_select_list(const std::list<client_function>& select_list, const conditional_expression& t)
{
    for (const client_function& entry : select_list)
        if (contains_term(entry.expression, t)) return true;
    return false;
}

// Every qualifier of the condition written as the name of the FROM or JOIN
// table it names (an alias is replaced), so that it reads that table's
// columns; a qualifier that names none of them is refused, as WHERE refuses
// it: no column of the groups could be read for it.
zdr_error_t resolve_qualifiers(analysis_context& context)
{
    // A clone: the statement's own tree may share its nodes.
    conditional_expression copy = clone_conditional_expression(context.having);
    const std::string* unknown = nullptr;
    auto rename = [&](identifier& c) {
        if (c.table_name.empty() || unknown != nullptr) return;
        const statement_table* table = joined_table_named(context, c.table_name);
        if (table == nullptr) {
            unknown = &c.table_name;
            return;
        }
        c.table_name = table->table.name;
        c.table_id = table->table.id;
    };
    detail::walk_references(copy, rename);
    if (unknown != nullptr)
        return report_rule(context.messages, zdr_e_alias_not_found, "Cannot find table '{}'.", *unknown);
    context.having = std::move(copy);
    return zdr_e_ok;
}

// Whether each table's groups are filtered apart, by that table's own
// columns: without a join, over one table or grouped by table. A join's
// groups, and the groups several tables are merged into, are one set of
// rows, whose columns are no one table's.
bool groups_per_table(const ast::parsed_select& statement, const analysis_context& context)
{
    if (context.join_kind != join_type::inner || statement.pivot.has_value()) return false;
    if (context.group_by_table || !(context.aggregate_on_nodes || context.aggregate_on_client)) return true;
    std::size_t tables = 0;
    for (const auto& [name, table] : context.tables)
        if ((table.parts & (table_part_from | table_part_join)) != 0) ++tables;
    return tables <= 1;
}

// The term with the qualifier of `c` dropped.
conditional_expression without_qualifier(const conditional_expression& t, const identifier& c)
{
    identifier bare = c;
    bare.table_name.clear();
    bare.table_id = {};
    return substitute_condition(t, conditional_expression{c}, conditional_expression{std::move(bare)});
}

// One node of a HAVING condition before `judge`: its column references
// and aggregations are the judge's to pass or refuse, a sub-select passes,
// any other node passes when each of its operands does (judged by
// `judge.check`, in order, up to the first failure).
template <typename Judge>
zdr_error_t check_having_node(const conditional_expression& t, Judge& judge)
{
    const std::uint8_t tag = t.tag();
    if (tag == condition_tag::column) return judge.column(t, std::get<identifier>(t.storage()));
    if (tag == condition_tag::aggregation) return judge.aggregation(t);
    if (tag == condition_tag::sub_select) return zdr_e_ok;
    zdr_error_t code = zdr_e_ok;
    for_each_operand(t, [&](const conditional_expression& operand) {
        if (!is_failure(code)) code = judge.check(operand);
    });
    return code;
}

class term_checker {
public:
    term_checker(const ast::parsed_select& statement, analysis_context& context)
        : pivot_{statement.pivot.has_value()}, per_table_{groups_per_table(statement, context)}, context_{context}
    {}

    zdr_error_t check(const conditional_expression& t)
    {
        if (t.tag() == condition_tag::agg_timestamp)
            return report_rule(context_.messages, zdr_e_not_implemented,
                               "Got unsupported function '{}' in the HAVING clause.",
                               conditional_expression_to_string(t));
        return check_having_node(t, *this);
    }

private:
    template <typename Judge>
    friend zdr_error_t check_having_node(const conditional_expression& t, Judge& judge);

    bool selected(const conditional_expression& t) const { return in_select_list(context_.select_list, t); }

    zdr_error_t column(const conditional_expression& t, const identifier& c)
    {
        if (is_special(c)) return zdr_e_ok;
        if (selected(t)) return zdr_e_ok;
        // Under PIVOT a qualified name is `value.name` of the pivoted rows:
        // the spread entries it may name are known once PIVOT is checked
        // (resolve_pivoted_having).
        if (pivot_ && !c.table_name.empty()) return zdr_e_ok;
        // Each table's groups are filtered by its own columns: a selected
        // `c` is every table's c, the qualified name that table's.
        if (per_table_ && !c.table_name.empty() && selected(without_qualifier(t, c))) return zdr_e_ok;
        return unselected_column(context_.messages, c);
    }

    zdr_error_t aggregation(const conditional_expression& t)
    {
        if (selected(t)) return zdr_e_ok;
        const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(t.storage());
        if (node) {
            const auto* operand = std::get_if<identifier>(&node->operand.storage());
            if (pivot_ && operand != nullptr && !operand->table_name.empty()) return zdr_e_ok;
            if (per_table_ && operand != nullptr && !operand->table_name.empty() &&
                selected(without_qualifier(t, *operand)))
                return zdr_e_ok;
        }
        return unselected_function(context_.messages, t);
    }

    bool pivot_ = false;
    bool per_table_ = false;
    analysis_context& context_;
};

// The entry's expression as PIVOT writes it for pivot value `value`: its
// columns renamed to that value's.
expression pivoted_for(const expression& entry, const std::string& value)
{
    expression pivoted = clone_expression(entry);
    auto rename = [&value](identifier& column) {
        if (is_special(column)) return;
        column = flat_pivot_name(value, column);
    };
    detail::walk_references(pivoted, rename);
    return pivoted;
}

// Under PIVOT ON $table the pivot values are the FROM tables' names: the
// value a qualifier names (a table's name or alias), none for another.
std::optional<std::string> table_value(const statement_tables& tables, const std::string& qualifier)
{
    for (const auto& [name, table] : tables)
        if ((table.parts & table_part_from) != 0 && (name == qualifier || table.alias.name == qualifier)) return name;
    return std::nullopt;
}

// The qualified names check_having left under PIVOT, each resolved against
// the spread entries: `V.alias` is that entry's expression over value V's
// columns, `V.x` value V's column x where an entry reads x as it is, and
// `agg(V.x)` value V's aggregate where an entry holds agg(x). Anything else
// names no column the pivoted rows have.
class pivoted_names {
public:
    pivoted_names(analysis_context& context, const std::vector<std::pair<std::string, expression>>& spread,
                  bool on_table)
        : context_{context}, spread_{spread}, on_table_{on_table}
    {}

    std::vector<std::pair<conditional_expression, conditional_expression>> rewrites;

    zdr_error_t check(const conditional_expression& t) { return check_having_node(t, *this); }

private:
    template <typename Judge>
    friend zdr_error_t check_having_node(const conditional_expression& t, Judge& judge);

    bool selected(const conditional_expression& t) const { return in_select_list(context_.select_list, t); }

    // The pivot value a qualifier names; none for a table's name under a
    // PIVOT of another column: PIVOT spreads that table's column, and the
    // PIVOT check refuses it as such.
    std::optional<std::string> value_named(const std::string& qualifier) const
    {
        if (on_table_) return table_value(context_.tables, qualifier);
        if (names_statement_table(context_.tables, qualifier)) return std::nullopt;
        return qualifier;
    }

    // A name no pivoted column has: under PIVOT ON $table the columns are
    // known, and the message lists them.
    zdr_error_t unpivoted(const std::string& name)
    {
        return report_rule(context_.messages, zdr_e_invalid_query,
                           "HAVING after PIVOT ON $table cannot read '{}': no pivoted column has that name; name one "
                           "of {}.",
                           name, pivoted_names_text(context_, spread_));
    }

    zdr_error_t column(const conditional_expression& t, const identifier& c)
    {
        if (is_special(c) || c.table_name.empty() || selected(t)) return zdr_e_ok;
        const std::optional<std::string> pivot_value = value_named(c.table_name);
        if (!pivot_value) return on_table_ ? unpivoted(to_text(c)) : zdr_e_ok;
        for (const auto& [alias, value] : spread_) {
            if (alias.empty() || alias != c.column_name || !c.path.empty()) continue;
            // The entry's columns renamed for the value, as PIVOT names its
            // output for it.
            const expression pivoted = pivoted_for(value, *pivot_value);
            if (auto form = to_conditional_expression(pivoted)) {
                rewrites.emplace_back(t, std::move(*form));
                return zdr_e_ok;
            }
            if (has_window_function(value))
                return report_rule(context_.messages, zdr_e_invalid_query,
                                   "Got invalid function '{}' in the HAVING clause.", expression_to_string(pivoted));
            return report_rule(context_.messages, zdr_e_not_implemented,
                               "Got unsupported function '{}' in the HAVING clause.", expression_to_string(pivoted));
        }
        for (const auto& [alias, value] : spread_) {
            if (!reads_bare_column(value, c.column_name)) continue;
            rewrites.emplace_back(t, conditional_expression{flat_pivot_name(*pivot_value, c)});
            return zdr_e_ok;
        }
        return on_table_ ? unpivoted(to_text(c)) : unselected_column(context_.messages, c);
    }

    zdr_error_t aggregation(const conditional_expression& t)
    {
        const auto& node = std::get<conditional_alternative<condition_tag::aggregation>>(t.storage());
        if (!node) return zdr_e_ok;
        const auto* operand = std::get_if<identifier>(&node->operand.storage());
        if (operand == nullptr || operand->table_name.empty() || selected(t)) return zdr_e_ok;
        const std::optional<std::string> pivot_value = value_named(operand->table_name);
        if (!pivot_value) return on_table_ ? unpivoted(conditional_expression_to_string(t)) : zdr_e_ok;
        for (const auto& [alias, value] : spread_) {
            if (!aggregates_column(value, node->op.aggregation, operand->column_name)) continue;
            rewrites.emplace_back(node->operand, conditional_expression{flat_pivot_name(*pivot_value, *operand)});
            return zdr_e_ok;
        }
        return on_table_ ? unpivoted(conditional_expression_to_string(t)) : unselected_function(context_.messages, t);
    }

    analysis_context& context_;
    const std::vector<std::pair<std::string, expression>>& spread_;
    bool on_table_ = false;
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

    // Under PIVOT a qualifier may name a pivot value (resolve_pivoted_having).
    if (!statement.pivot.has_value())
        if (const zdr_error_t code = detail::resolve_qualifiers(context); is_failure(code)) return code;

    detail::term_checker checker{statement, context};
    return checker.check(context.having);
}

std::string pivoted_names_text(const analysis_context& context,
                               const std::vector<std::pair<std::string, expression>>& spread)
{
    std::string out;
    for (const auto& [name, table] : context.tables) {
        if ((table.parts & table_part_from) == 0) continue;
        for (const auto& [alias, value] : spread) {
            if (!out.empty()) out += ", ";
            out += '\'';
            out += alias.empty() ? expression_to_string(having_check_detail::pivoted_for(value, name))
                                 : fmt::format("{}.{}", name, alias);
            out += '\'';
        }
    }
    return out;
}

zdr_error_t resolve_pivoted_having(analysis_context& context,
                                   const std::vector<std::pair<std::string, expression>>& spread, bool on_table)
{
    if (context.having_truth == condition_truth::always_true) return zdr_e_ok;
    having_check_detail::pivoted_names names{context, spread, on_table};
    const zdr_error_t code = names.check(context.having);
    for (const auto& [target, replacement] : names.rewrites)
        context.having = substitute_condition(context.having, target, replacement);
    return code;
}

} // namespace zdr::query
