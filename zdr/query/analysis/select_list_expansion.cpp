#include "zdr/query/analysis/select_list_expansion.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

namespace select_list_expansion_detail {

bool has_star_column(const expression& e)
{
    if (const auto* column = std::get_if<identifier>(&e.storage())) return is_star_column(*column);
    bool found = false;
    for_each_operand(e, [&found](const expression& operand) { found = found || has_star_column(operand); });
    return found;
}

bool is_plain_star(const expression& e)
{
    const auto* column = std::get_if<identifier>(&e.storage());
    return column != nullptr && column->table_name.empty() && column->column_name == "*" && column->path.empty();
}

bool is_reserved_name(const std::string& name) noexcept { return !name.empty() && name.front() == '$'; }

bool statement_has_column(const std::list<client_function>& list, const identifier& column)
{
    return std::any_of(list.begin(), list.end(), [&column](const client_function& entry) {
        const auto* held = std::get_if<identifier>(&entry.expression.storage());
        return held != nullptr && *held == column;
    });
}

// Rewrites the star forms of a tree the caller owns alone. With `qualify`
// (after a join) a plain star names its table also inside an aggregation:
// the entry's text names that table's column, and an unqualified operand
// would read the joined rows' merged column of every table that has the
// name instead.
void substitute_star_columns(expression& e, const identifier& replacement, bool qualify)
{
    if (auto* column = std::get_if<identifier>(&e.storage())) {
        if (column->column_name == "*") {
            if (!column->table_name.empty()) {
                if (column->table_name == replacement.table_name) column->column_name = replacement.column_name;
            } else {
                column->column_name = replacement.column_name;
                if (qualify) {
                    column->table_id = replacement.table_id;
                    column->table_name = replacement.table_name;
                }
            }
        }
        if (column->table_name == "*" && column->column_name == replacement.column_name) {
            column->table_id = replacement.table_id;
            column->table_name = replacement.table_name;
        }
        return;
    }
    for_each_operand(e, [&](expression& operand) { substitute_star_columns(operand, replacement, qualify); });
}

// A range bound of a sub-select that names a column of the statement's
// tables must be read with the rows; it joins the list as a hidden entry.
void add_bound_column(analysis_context& context, identifier column)
{
    if (is_reserved_name(column.column_name)) {
        column.table_name.clear();
        column.table_id = {};
    } else {
        for (const auto& [name, table] : context.tables) {
            if (table.alias.name == column.table_name) {
                column.table_id = table.table.id;
                column.table_name = table.table.name;
                break;
            }
        }
    }
    for (const client_function& entry : context.select_list) {
        const auto* held = std::get_if<identifier>(&entry.expression.storage());
        if (held == nullptr) continue;
        if (*held == column || (held->table_name.empty() && held->column_name == column.column_name)) return;
    }
    column.table_name.clear();
    column.table_id = {};
    client_function entry = make_column_entry(std::move(column));
    entry.hidden = true;
    context.select_list.push_back(std::move(entry));
}

void add_sub_select_range_columns(analysis_context& context, const expression& e)
{
    if (const auto* held = std::get_if<std::shared_ptr<sub_select>>(&e.storage())) {
        if (!*held) return;
        if (const auto* begin = std::get_if<identifier>(&(*held)->range_begin)) add_bound_column(context, *begin);
        if (const auto* end = std::get_if<identifier>(&(*held)->range_end)) add_bound_column(context, *end);
        return;
    }
    for_each_operand(e, [&context](const expression& operand) { add_sub_select_range_columns(context, operand); });
}

// A table's columns in declared order.
std::vector<const std::string*> columns_in_declared_order(const table_columns& columns)
{
    std::vector<std::pair<std::uint64_t, const std::string*>> order;
    order.reserve(columns.columns.size());
    for (const auto& [name, info] : columns.columns) order.emplace_back(info.index, &name);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    std::vector<const std::string*> out;
    out.reserve(order.size());
    for (const auto& [index, name] : order) out.push_back(name);
    return out;
}

bool same_entry(const client_function& a, const client_function& b)
{
    return a.expression == b.expression && a.alias == b.alias;
}

std::vector<client_function> expand_star_entries(const std::vector<const client_function*>& stars, bool has_join,
                                                 const analysis_context& context)
{
    std::size_t total_columns = 0;
    for (const auto& [name, table] : context.tables)
        if (table.columns) total_columns += table.columns->columns.size();

    std::vector<client_function> out;
    // Without a join: (column name, index into `out`), sorted by name, equal
    // names in insertion order.
    std::vector<std::pair<std::string_view, std::size_t>> by_name;
    if (!has_join) by_name.reserve(total_columns * stars.size());

    for (const client_function* star : stars) {
        for (const auto& [name, table] : context.tables) {
            if (!table.columns || (table.parts & (table_part_from | table_part_join)) == 0) continue;
            for (const std::string* column : columns_in_declared_order(*table.columns)) {
                const identifier replacement{table.table.name, *column};
                client_function candidate = *star;
                candidate.expression = clone_expression(star->expression);
                substitute_star_columns(candidate.expression, replacement, has_join);
                replace_first(candidate.text, "*.", table.table.name + ".");
                replace_first(candidate.text, ".*", "." + *column);
                replace_first(candidate.text, "*", has_join ? to_text(replacement) : *column);

                if (has_star_column(candidate.expression)) continue;
                const auto listed = [&candidate](const client_function& e) { return same_entry(e, candidate); };
                if (std::any_of(context.select_list.begin(), context.select_list.end(), listed)) continue;
                if (!has_join) {
                    const auto first = std::lower_bound(by_name.begin(), by_name.end(), std::string_view{*column},
                                                        [](const auto& p, std::string_view n) { return p.first < n; });
                    auto last = first;
                    bool duplicate = false;
                    for (; last != by_name.end() && last->first == *column; ++last)
                        duplicate = duplicate || same_entry(out[last->second], candidate);
                    if (duplicate) continue;
                    by_name.insert(last, {std::string_view{*column}, out.size()});
                }
                out.push_back(std::move(candidate));
            }
        }
    }
    return out;
}

} // namespace select_list_expansion_detail

bool is_star_column(const identifier& column) noexcept { return column.column_name == "*" || column.table_name == "*"; }

client_function make_column_entry(identifier column)
{
    client_function entry;
    entry.text = to_text(column);
    entry.expression = std::move(column);
    return entry;
}

void replace_first(std::string& text, std::string_view pattern, std::string_view replacement)
{
    const std::size_t at = text.find(pattern);
    if (at != std::string::npos) text.replace(at, pattern.size(), replacement);
}

zdr_error_t expand_select_list(const std::list<client_function>& statement_list, bool has_join,
                               analysis_context& context)
{
    namespace detail = select_list_expansion_detail;
    if (statement_list.empty()) return zdr_e_ok;
    context.select_list.clear();

    const bool plain_star = std::any_of(statement_list.begin(), statement_list.end(),
                                        [](const client_function& e) { return detail::is_plain_star(e.expression); });
    if (plain_star) {
        const bool general = std::any_of(context.tables.begin(), context.tables.end(),
                                         [](const auto& entry) { return entry.second.general(); });
        const identifier timestamp{"$timestamp"};
        const identifier table{"$table"};
        if (!general && !detail::statement_has_column(statement_list, timestamp))
            context.select_list.push_back(make_column_entry(timestamp));
        if (!detail::statement_has_column(statement_list, table))
            context.select_list.push_back(make_column_entry(table));
    }

    std::vector<const client_function*> stars;
    for (const client_function& entry : statement_list) {
        if (detail::has_star_column(entry.expression)) {
            stars.push_back(&entry);
            continue;
        }
        detail::add_sub_select_range_columns(context, entry.expression);
        context.select_list.push_back(entry);
    }
    if (!stars.empty()) {
        std::vector<client_function> expanded = detail::expand_star_entries(stars, has_join, context);
        for (client_function& entry : expanded) context.select_list.push_back(std::move(entry));
    }
    return zdr_e_ok;
}

} // namespace zdr::query
