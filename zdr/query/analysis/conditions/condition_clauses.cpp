#include "zdr/query/analysis/conditions/condition_clauses.hpp"

#include <optional>
#include <set>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zdr/query/analysis/conditions/condition_projection.hpp"
#include "zdr/query/analysis/conditions/condition_types.hpp"
#include "zdr/query/expression/column_references.hpp"
#include "zdr/query/expression/print.hpp"

namespace zdr::query {

namespace condition_clauses_detail {

// The first aggregation of a condition, as "name(operand)".
std::optional<std::string> forbidden_function(const conditional_expression& condition)
{
    if (condition.valueless_by_exception()) return std::nullopt;
    return std::visit(
        [](const auto& held) -> std::optional<std::string> {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                using Op = typename T::element_type::operation_type;
                if (!held) return std::nullopt;
                if constexpr (std::is_same_v<Op, aggregation_op>) {
                    return aggregation_call_to_string(held->op.aggregation,
                                                      conditional_expression_to_string(held->operand));
                } else if constexpr (requires { held->operand; }) {
                    return forbidden_function(held->operand);
                } else {
                    if (auto found = forbidden_function(held->left)) return found;
                    return forbidden_function(held->right);
                }
            } else {
                return std::nullopt;
            }
        },
        condition.storage());
}

template <class F>
void for_each_column_in(conditional_expression& operand, F& f);

// Calls `f` on every column reference of the condition, in place (a node's
// references are shared with every holder of the node).
template <class F>
void for_each_column(const conditional_expression& condition, F&& f)
{
    if (condition.valueless_by_exception()) return;
    std::visit(
        [&f](const auto& held) {
            using T = std::remove_cvref_t<decltype(held)>;
            if constexpr (requires { typename T::element_type::operation_type; }) {
                if (!held) return;
                if constexpr (requires { held->operand; }) {
                    for_each_column_in(held->operand, f);
                } else {
                    for_each_column_in(held->left, f);
                    for_each_column_in(held->right, f);
                }
            }
        },
        condition.storage());
}

template <class F>
void for_each_column_in(conditional_expression& operand, F& f)
{
    if (auto* column = std::get_if<identifier>(&operand.storage())) {
        f(*column);
        return;
    }
    for_each_column(operand, f);
}

// Column names of a condition, read only.
void column_names(const conditional_expression& condition, std::set<std::string>& out)
{
    if (const auto* column = std::get_if<identifier>(&condition.storage())) {
        out.insert(column->column_name);
        return;
    }
    for_each_column(condition, [&out](identifier& column) { out.insert(column.column_name); });
}

bool restriction_applies(kernel::restriction_type kind, std::int8_t type) noexcept
{
    if (type < 0 || type > 5) return false;
    if (kind == kernel::restriction_type::first || kind == kernel::restriction_type::last) return true;
    return type == 0 || type == 2 || type == 3; // DOUBLE, INT64, TIMESTAMP
}

bool contains_column_reference(const std::vector<identifier>& columns, const identifier& wanted)
{
    for (const identifier& c : columns)
        if (c == wanted) return true;
    return false;
}

zdr_error_t check_table_restriction(std::vector<std::string>& messages, const condition_table& table,
                                    const statement_restriction& r, std::int8_t& type)
{
    const std::string table_name{table.name()};
    const kernel::column_info* column = table.find(r.column.column_name);
    if (column == nullptr) {
        messages.push_back(fmt::format("Cannot find column '{}' in table '{}'.", r.column.column_name, table_name));
        return zdr_e_column_not_found;
    }
    if (!restriction_applies(r.type, column->type)) {
        messages.push_back(fmt::format("Incompatible type {} for restriction {}.",
                                       column_type_upper_name(static_cast<std::uint8_t>(column->type)),
                                       aggregation_type_name(static_cast<aggregation_type>(r.type))));
        return zdr_e_incompatible_type;
    }
    for (const char* special : {"$table", "$timestamp"}) {
        if (!contains_column_reference(r.restricted_columns, identifier(special))) {
            messages.push_back(fmt::format("RESTRICT TO doesn't include '{}' special column.", special));
            return zdr_e_not_implemented;
        }
    }
    for (const identifier& restricted : r.restricted_columns) {
        if (restricted.column_name.starts_with('$')) continue;
        if (table.find(restricted.column_name) == nullptr) {
            messages.push_back(
                fmt::format("Cannot find column '{}' in table '{}'.", restricted.column_name, table_name));
            return zdr_e_column_not_found;
        }
    }
    type = column->type;
    return zdr_e_ok;
}

} // namespace condition_clauses_detail

std::vector<condition_table> condition_tables_of(const statement_tables& tables)
{
    static const table_column_map no_columns;
    std::vector<condition_table> out;
    out.reserve(tables.size());
    for (const auto& [name, table] : tables) {
        // A table only a sub-select reads lends the statement no column.
        if (table.parts == table_part_sub_select) continue;
        condition_table view;
        view.table = &table.table;
        view.columns = table.columns ? &table.columns->columns : &no_columns;
        view.alias = std::string{client::without_terminator(table.alias.empty() ? table.table.name : table.alias.name)};
        out.push_back(std::move(view));
    }
    return out;
}

void resolve_column_qualifier(identifier& reference, std::span<const condition_table> tables)
{
    if (!reference.table_name.empty()) {
        for (const condition_table& t : tables) {
            if (t.alias == reference.table_name) {
                reference = qualified_with(reference, *t.table);
                return;
            }
        }
        return;
    }
    const condition_table* owner = nullptr;
    for (const condition_table& t : tables) {
        if (t.find(reference.column_name) == nullptr) continue;
        if (owner != nullptr) return; // ambiguous: stays unqualified
        owner = &t;
    }
    if (owner != nullptr) reference = qualified_with(reference, *owner->table);
}

zdr_error_t check_clause_columns(std::vector<std::string>& messages, std::span<const condition_table> tables,
                                 const char* clause, const conditional_expression& condition, bool per_table)
{
    using namespace condition_clauses_detail;
    if (auto function = forbidden_function(condition)) {
        messages.push_back(fmt::format("Got forbidden function '{}' in the {} clause.", *function, clause));
        return zdr_e_invalid_query;
    }

    std::set<std::string> unresolved;
    const auto resolve = [&](identifier& column) {
        resolve_column_qualifier(column, tables);
        if (column.table_name.empty() && !is_special_condition_column(column.column_name))
            unresolved.insert(column.column_name);
    };
    if (const auto* bare = std::get_if<identifier>(&condition.storage())) {
        identifier copy = *bare; // a bare reference keeps its slot as it was
        resolve(copy);
    } else {
        for_each_column(condition, resolve);
    }

    std::set<std::string> known;
    for (const condition_table& table : tables) {
        const auto projected = project_condition_to_table(table, condition);
        if (!projected) continue;
        column_names(*projected, known);
        condition_type_checker checker{messages, tables, per_table};
        if (const zdr_error_t e = check_condition_types(checker, *projected); e != zdr_e_ok) return e;
    }

    std::vector<std::string> unknown;
    for (const std::string& name : unresolved)
        if (!known.contains(name)) unknown.push_back(name);
    if (unknown.empty()) return zdr_e_ok;
    const std::string names = fmt::format("{}", fmt::join(unknown, ", "));
    if (unknown.size() == 1)
        messages.push_back(fmt::format("Got unknown column '{}' in the {} clause.", names, clause));
    else
        messages.push_back(fmt::format("Got unknown columns '{}' in the {} clause.", names, clause));
    return zdr_e_column_not_found;
}

zdr_error_t check_condition_clauses(analysis_context& context, std::span<const condition_table> tables)
{
    if (context.prewhere_truth == condition_truth::evaluate) {
        const zdr_error_t e = check_clause_columns(context.messages, tables, "PREWHERE", context.prewhere, true);
        if (is_failure(e)) return e;
        (void)refresh_column_references(context.prewhere);
    }
    if (context.where_truth == condition_truth::evaluate) {
        const zdr_error_t e = check_clause_columns(context.messages, tables, "WHERE", context.where, true);
        if (is_failure(e)) return e;
        (void)refresh_column_references(context.where);
    }
    if (context.client_where_truth == condition_truth::evaluate) {
        const zdr_error_t e = check_clause_columns(context.messages, tables, "WHERE", context.client_where, false);
        if (is_failure(e)) return e;
        context.qualified_client_where = distribute_condition_over_tables(tables, context.client_where);
        (void)refresh_column_references(context.qualified_client_where);
    }
    if (context.restriction.type == kernel::restriction_type::none) return zdr_e_ok;
    const zdr_error_t e = check_restriction(context.messages, tables, context.restriction);
    return is_failure(e) ? e : zdr_e_ok;
}

zdr_error_t check_restriction(std::vector<std::string>& messages, std::span<const condition_table> tables,
                              const statement_restriction& restriction)
{
    using namespace condition_clauses_detail;
    if (restriction.type == kernel::restriction_type::none) return zdr_e_ok;
    std::optional<std::int8_t> first_type;
    for (const condition_table& table : tables) {
        std::int8_t type = -1;
        if (const zdr_error_t e = check_table_restriction(messages, table, restriction, type); e != zdr_e_ok) return e;
        if (first_type && *first_type != type) {
            messages.push_back("Restriction columns with different types.");
            return zdr_e_incompatible_type;
        }
        first_type = type;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
