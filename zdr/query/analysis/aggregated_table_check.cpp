/*
 * Checks a parsed aggregated table statement in two separate passes.
 * check_aggregated_table_definition looks at the partition columns and the window and hop sizes;
 * check_aggregated_table_select looks at the sample size, the watermark and the selected
 * functions, sorting each function's expression with classify. Both stop at the first rule that
 * fails and return an error code, with the texts for the user gathered in messages.
 */
#include "zdr/query/analysis/aggregated_table_check.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/print.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace aggregated_table_check_detail {

// What a selected expression amounts to. The two special-column kinds steer the checks: neither
// may be aggregated, and table_only may not be aliased. The checks here treat constant and
// ordinary alike.
enum class selected_class { timestamp_only, table_only, constant, ordinary };

// The kind is filled in on failure too: an aggregation over $table comes back as an error that
// still says table_only, and the alias rule reads the kind before the code.
struct classified {
    zdr_error_t code = zdr_e_ok;
    selected_class kind = selected_class::ordinary;
};

// The sign of a duration is that of its first field that is not zero.
int sign_of(const zdr::time::duration& d) noexcept
{
    // Fields run from largest to smallest and later ones are not weighed against the first: minus
    // 1 month plus 40 days counts as negative.
    for (const std::int64_t v : {std::int64_t{d.years}, std::int64_t{d.months}, std::int64_t{d.days},
                                 std::int64_t{d.exact.tv_sec}, std::int64_t{d.exact.tv_nsec}})
        if (v != 0) return v > 0 ? 1 : -1;
    return 0;
}

// A row count is unsigned, so only 0 fails; a duration fails when it is zero or negative.
bool above_zero(const ast::window_extent& e) noexcept
{
    if (const auto* rows = std::get_if<std::uint64_t>(&e)) return *rows > 0;
    return sign_of(std::get<zdr::time::duration>(e)) > 0;
}

// The name must stand alone: with a table name or a path in front, $timestamp is classified as an
// ordinary column.
bool is_bare(const identifier& c, std::string_view name) noexcept
{
    return c.table_name.empty() && c.path.empty() && c.column_name == name;
}

// Recurses only into the operand of an aggregation, whose kind becomes the kind of the whole; an
// aggregation over a literal is thus a constant. Other operators are refused at once, without
// looking at their operands.
classified classify(const expression& e, std::vector<std::string>& messages)
{
    const std::uint8_t tag = e.tag();
    // Relies on the literal tags being numbered without a gap from null to string; a tag of
    // another sort placed between them would pass as a constant.
    if (tag >= value_tag::null && tag <= value_tag::string) return {zdr_e_ok, selected_class::constant};
    if (const auto* c = std::get_if<identifier>(&e.storage())) {
        if (is_bare(*c, "$table")) return {zdr_e_ok, selected_class::table_only};
        if (is_bare(*c, kernel::timestamp_column_name)) return {zdr_e_ok, selected_class::timestamp_only};
        return {zdr_e_ok, selected_class::ordinary};
    }
    if (tag == value_tag::aggregation) {
        const auto& node = std::get<expression_alternative<value_tag::aggregation>>(e.storage());
        const classified operand = classify(node->operand, messages);
        // The operand's failure goes up unchanged, so the aggregation around it adds no second
        // message.
        if (is_failure(operand.code)) return operand;
        if (operand.kind == selected_class::timestamp_only || operand.kind == selected_class::table_only)
            return {report_rule(messages, zdr_e_invalid_query, "Cannot apply '{}' on special column '{}'.",
                                aggregation_name{node->op.aggregation},
                                operand.kind == selected_class::timestamp_only ? "$timestamp" : "$table"),
                    operand.kind};
        return operand;
    }
    if (value_tag::is_unary(tag))
        return {report_rule(messages, zdr_e_invalid_query, "Expression '{}' is not an aggregation.",
                            expression_to_string(e)),
                selected_class::ordinary};
    if (value_tag::is_binary(tag))
        return {report_rule(messages, zdr_e_invalid_query,
                            "Binary expressions are not implemented for aggregated table functions."),
                selected_class::ordinary};
    if (tag == value_tag::if_then_else)
        return {report_rule(messages, zdr_e_invalid_query,
                            "Ternary expressions are not implemented for aggregated table functions."),
                selected_class::ordinary};
    return {zdr_e_invalid_query, selected_class::ordinary}; // a sub-select: no text
}

bool check_partition_by(const ast::parsed_create_aggregated_table& s, std::vector<std::string>& messages)
{
    // A set drops repeats, so a smaller size reveals them: a, b, a gives 2 names for 3 columns.
    // The views point into the statement's own strings, which outlive the set.
    const std::set<std::string_view> names(s.partition_columns.begin(), s.partition_columns.end());
    if (names.size() < s.partition_columns.size()) {
        messages.emplace_back("Duplicate columns selected in PARTITION BY.");
        return false;
    }
    // The set is walked in sorted order, so with z and b both undeclared the message names b,
    // whichever was written first.
    for (const std::string_view name : names) {
        const bool declared = std::any_of(s.columns.begin(), s.columns.end(),
                                          [&](const column_description& c) { return c.name == name; });
        if (!declared) {
            (void)report_rule(messages, zdr_e_invalid_query, "Partition column '{}' does not exist in the table.",
                              name);
            return false;
        }
    }
    return true;
}

bool check_window_sizes(const ast::parsed_create_aggregated_table& s, std::vector<std::string>& messages)
{
    // Compares which alternative each variant holds, not the amounts: a window of 10 rows with a
    // hop of one hour is refused here.
    if (s.window_size.index() != s.hop_size.index()) {
        messages.emplace_back("Window size and hop size must be either both durations or both a number of rows.");
        return false;
    }
    if (!above_zero(s.window_size)) {
        messages.emplace_back("Window size must be greater than 0.");
        return false;
    }
    if (!above_zero(s.hop_size)) {
        messages.emplace_back("Hop size must be greater than 0.");
        return false;
    }
    return true;
}

} // namespace aggregated_table_check_detail

// Looks up the source column of each selected function among the declared ones by name, and stops
// at the first that is not found. An empty selection passes.
bool declared_columns_cover_selection(const std::list<aggregated_table_function>& selection,
                                      const std::vector<column_description>& declared)
{
    for (const aggregated_table_function& f : selection) {
        const auto key = as_aggregated_column(f.value);
        // Expressions that do not reduce to an aggregated column have no single name to look up
        // and are passed over.
        if (!key) continue;
        const std::string& name = key->column.column_name;
        // Special columns such as $timestamp are not looked up among the declared ones. The empty
        // test must come first, because front() on an empty string is undefined.
        if (!name.empty() && name.front() == '$') continue;
        if (std::none_of(declared.begin(), declared.end(), [&](const column_description& c) { return c.name == name; }))
            return false;
    }
    return true;
}

zdr_error_t check_aggregated_table_definition(const ast::parsed_create_aggregated_table& statement,
                                              std::vector<std::string>& messages)
{
    using namespace aggregated_table_check_detail;
    // The window sizes are looked at only once the partition columns pass, so a statement wrong in
    // both gets one message.
    if (!check_partition_by(statement, messages) || !check_window_sizes(statement, messages))
        return zdr_e_invalid_query;
    return zdr_e_ok;
}

zdr_error_t check_aggregated_table_select(const ast::parsed_create_aggregated_table& statement,
                                          std::vector<std::string>& messages)
{
    using namespace aggregated_table_check_detail;
    if (statement.sample_size == 0)
        return report_rule(messages, zdr_e_invalid_query, "Sample size must be greater than 0.");
    if (statement.watermark < 0)
        return report_rule(messages, zdr_e_invalid_query, "Watermark must be greater than or equal to 0.");
    if (!declared_columns_cover_selection(statement.functions, statement.columns))
        return report_rule(messages, zdr_e_invalid_query, "All declared columns must be selected.");
    // The expression itself must be the bare column; $timestamp inside an aggregation does not
    // count, so a statement with only that form ends here and never reaches classify.
    const bool timestamp = std::any_of(statement.functions.begin(), statement.functions.end(), [](const auto& f) {
        const auto* c = std::get_if<identifier>(&f.value.storage());
        return c != nullptr && is_bare(*c, kernel::timestamp_column_name);
    });
    if (!timestamp) return report_rule(messages, zdr_e_invalid_query, "Timestamp column must be selected.");
    for (const aggregated_table_function& f : statement.functions) {
        const classified c = classify(f.value, messages);
        // Comes before the code test, so an aliased $table is refused although classify accepts
        // it; without an alias it passes.
        if (c.kind == selected_class::table_only && !f.name.empty())
            return report_rule(messages, zdr_e_invalid_query, "Special column '{}' cannot be aliased.", "$table");
        if (is_failure(c.code)) return c.code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
