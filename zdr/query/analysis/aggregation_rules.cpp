/*
 * Decides whether one select-list expression may stand beside the others, and notes in the
 * analysis context where its aggregation must run. check_aggregation_rules walks the expression: a
 * column or an aggregation over one becomes a key for the column rules, while other nodes are
 * judged by their tag or through their operands. Grouping and the outcome of HAVING are read from
 * the context, so both must be settled first. The placement flags move one way here, nodes to off
 * and client to on, so the order of the entries does not change them.
 */
#include "zdr/query/analysis/aggregation_rules.hpp"

#include <optional>
#include <variant>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/analysis/joined_names.hpp"
#include "zdr/query/analysis/output_column_types.hpp"
#include "zdr/query/evaluation/expression/aggregated_operands.hpp"
#include "zdr/query/expression/constant_operand.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace aggregation_rules_detail {

bool reserved(const identifier& c) noexcept { return !c.column_name.empty() && c.column_name.front() == '$'; }

// A qualified t.$timestamp or a column with a path does not match.
bool is_bare(const identifier& c, std::string_view name) noexcept
{
    return c.table_name.empty() && c.path.empty() && c.column_name == name;
}

// The two-column statistics: computed by the client over the rows, with
// the groups when the statement groups. Without GROUP BY a HAVING makes
// each table's rows one group, which the client tests: the statistic is
// computed with that group, or HAVING would find no value to test.
void statistic_on_client(aggregation_rule_context& rules)
{
    rules.context.aggregate_on_nodes = false;
    if (rules.groups() || rules.context.having_truth != condition_truth::always_true)
        rules.context.aggregate_on_client = true;
}

// The caller must have matched the tag: std::get throws on another alternative, and the node
// pointer is dereferenced untested.
template <std::uint8_t Tag>
const auto& node_of(const expression& e)
{
    return *std::get<expression_alternative<Tag>>(e.storage());
}

} // namespace aggregation_rules_detail

// sum(x) gives {sum, x}; sum(x + 1) gives nothing, since its operand is no identifier, and the
// caller treats it as an aggregation over an expression.
std::optional<aggregated_column_key> aggregated_column_of(const expression& e)
{
    if (const auto* column = std::get_if<identifier>(&e.storage()))
        return aggregated_column_key{aggregation_none, *column};
    if (const auto* node = std::get_if<expression_alternative<value_tag::aggregation>>(&e.storage()); node && *node)
        if (const auto* column = std::get_if<identifier>(&(*node)->operand.storage()))
            return aggregated_column_key{(*node)->op.aggregation, *column};
    return std::nullopt;
}

bool aggregation_rule_context::groups() const noexcept
{
    return !zdr::time::is_zero(context.group_by_duration) || !context.group_by_columns.empty();
}

// Every join type but inner counts, so a join type added later falls under the ASOF rules unless
// this test changes.
bool aggregation_rule_context::asof_join() const noexcept { return statement.from.type != join_type::inner; }

// The order matters: the ASOF JOIN refusal holds with or without grouping, then the grouped branch
// returns in every case, so the rules after it see ungrouped statements only.
zdr_error_t check_aggregated_column_rules(aggregation_rule_context& rules, const aggregated_column_key& key)
{
    namespace detail = aggregation_rules_detail;
    analysis_context& context = rules.context;
    const identifier& c = key.column;
    if (key.aggregation != aggregation_none && c.column_name == kernel::timestamp_column_name && rules.asof_join())
        return report_rule(context.messages, zdr_e_not_implemented,
                           "Unsupported $timestamp aggregation with ASOF JOIN (see '{}').",
                           sub_select_column_to_string(key));
    if (rules.groups()) {
        if (detail::reserved(c)) return zdr_e_ok;
        if (key.aggregation == aggregation_none) {
            for (const ast::group_by_item& item : rules.statement.group_by) {
                const auto* written = std::get_if<identifier>(&item);
                if (written == nullptr || written->column_name != c.column_name) continue;
                // After an ASOF JOIN a name several tables share is, with a
                // table, that table's column and, without, their merged
                // column: the key and the item must name the same one.
                identifier entry = *written;
                bind_joined_reference(entry, context);
                // With ASOF JOIN the tables must be equal: an entry without a table does not match
                // t1.x. Otherwise a table missing on either side matches: x matches t1.x, but t2.x
                // does not.
                const bool other = rules.asof_join() ? entry.table_name != c.table_name
                                                     : !entry.table_name.empty() && !c.table_name.empty() &&
                                                           entry.table_name != c.table_name;
                // Goes on rather than refusing: in GROUP BY t1.x, t2.x the second item may be the
                // one that matches.
                if (other) continue;
                return zdr_e_ok;
            }
            return report_rule(context.messages, zdr_e_invalid_query,
                               "GROUP BY clause expects an aggregation function applied to columns.");
        }
        if (key.aggregation == zdr::aggregation_type::array_accum) {
            if (rules.statement.pivot)
                return report_rule(context.messages, zdr_e_not_implemented,
                                   "array_accum is currently unsupported with PIVOT ON clause.");
            context.aggregate_on_client = true;
        }
        // The changes between neighbours of a group: a node's rows of one
        // group need not lie next to each other in time (its shards
        // interleave with other nodes'), so the client computes them from
        // the rows.
        if (key.aggregation == zdr::aggregation_type::adjacent_count ||
            key.aggregation == zdr::aggregation_type::sum_of_abs_changes)
            context.aggregate_on_client = true;
        return zdr_e_ok;
    }
    if (key.aggregation == zdr::aggregation_type::array_accum)
        return report_rule(context.messages, zdr_e_not_implemented,
                           "array_accum is currently unsupported without GROUP BY clause.");
    // In select x, sum(y) the x has no single value over the aggregated rows. any_aggregate covers
    // the whole list, so x is refused even when it stands before sum(y).
    if (key.aggregation == aggregation_none && rules.any_aggregate) {
        if (!detail::reserved(c))
            return report_rule(context.messages, zdr_e_invalid_query,
                               "Column '{}' must appear in the GROUP BY clause or be used in an aggregate function.",
                               to_text(c));
        // select $table, sum(y) passes, and so does $key; $timestamp beside sum(y) is refused.
        if (c.column_name != "$table" && c.column_name != "$key")
            return report_rule(context.messages, zdr_e_invalid_query,
                               "Special column '{}' must appear in the GROUP BY clause.", to_text(c));
    }
    return zdr_e_ok;
}

namespace {

// An aggregation over an expression rather than a column.
zdr_error_t check_expression_aggregation(aggregation_rule_context& rules, const expression& e)
{
    analysis_context& context = rules.context;
    // Over an expression: the nodes fold columns, not expressions.
    context.aggregate_on_nodes = false;
    context.aggregate_on_client = true;
    // A constant's type is known now: a kind that does not take it is
    // refused as over a column of that type.
    const auto& node = aggregation_rules_detail::node_of<value_tag::aggregation>(e);
    if (!reads_no_row(node.operand)) return zdr_e_ok;
    try {
        // An empty inference_table is enough because the operand reads no row. When no type comes
        // back there is nothing to check and the expression passes.
        if (const auto type = evaluated_result_type(node.operand, inference_table{}))
            check_aggregated_values(static_cast<std::uint8_t>(node.op.aggregation), *type, node.operand);
    } catch (const api_exception& refused) {
        // The exception ends here, because callers of these checks expect a code and a message.
        // Other exception types pass through.
        append_nonempty_message(context.messages, refused.message());
        return refused.code();
    }
    return zdr_e_ok;
}

zdr_error_t check_time_weighted_avg(aggregation_rule_context& rules, const expression& e)
{
    namespace detail = aggregation_rules_detail;
    // Null when the second argument is not a column at all, which is refused like a wrong column.
    const auto* second = std::get_if<identifier>(&detail::node_of<value_tag::time_weighted_avg>(e).right.storage());
    if (second == nullptr || !detail::is_bare(*second, kernel::timestamp_column_name))
        return report_rule(rules.context.messages, zdr_e_not_implemented,
                           "time_weighted_avg is currently only supported for $timestamp.");
    detail::statistic_on_client(rules);
    return zdr_e_ok;
}

} // namespace

zdr_error_t check_aggregation_rules(aggregation_rule_context& rules, const expression& e)
{
    namespace detail = aggregation_rules_detail;
    analysis_context& context = rules.context;
    // Must come before the switch: it takes bare columns and aggregations over them, so the
    // aggregation case below is left with other operands.
    if (const auto key = aggregated_column_of(e)) return check_aggregated_column_rules(rules, *key);

    const std::uint8_t tag = e.tag();
    switch (tag) {
    case value_tag::aggregation: return check_expression_aggregation(rules, e);
    case value_tag::agg_timestamp:
        if (rules.asof_join())
            return report_rule(context.messages, zdr_e_invalid_query,
                               "Aggregation $timestamp subcolumn cannot be used with ASOF JOIN.");
        return check_aggregation_rules(rules, detail::node_of<value_tag::agg_timestamp>(e).operand);
    case value_tag::transformation:
        if (rules.any_aggregate)
            return report_rule(context.messages, zdr_e_invalid_query, "Column '{}' cannot be mixed with aggregations.",
                               expression_to_string(e));
        return zdr_e_ok;
    case value_tag::window:
        if (rules.asof_join())
            return report_rule(context.messages, zdr_e_not_implemented,
                               "Window functions not yet implemented with ASOF JOIN (see '{}').",
                               expression_to_string(e));
        return check_aggregation_rules(rules, detail::node_of<value_tag::window>(e).operand);
    // The operands are not visited: the x in covariance(x, y) is a plain column, and with
    // any_aggregate set the column rules would refuse it.
    case value_tag::covariance:
    case value_tag::correlation:
    case value_tag::slope: detail::statistic_on_client(rules); return zdr_e_ok;
    case value_tag::time_weighted_avg: return check_time_weighted_avg(rules, e);
    case value_tag::sub_select: return zdr_e_ok;
    default: break;
    }
    // Relies on the literal tags being contiguous from null to string; a tag numbered between them
    // would be accepted unexamined.
    if (tag >= value_tag::null && tag <= value_tag::string) return zdr_e_ok;
    zdr_error_t code = zdr_e_ok;
    // The callback returns nothing to stop the visit, so the guard skips the operands after the
    // first failure and keeps its code.
    for_each_operand(e, [&](const expression& operand) {
        if (!is_failure(code)) code = check_aggregation_rules(rules, operand);
    });
    return code;
}

} // namespace zdr::query
