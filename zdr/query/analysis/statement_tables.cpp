/*
 * Fills the context's table map and then completes its entries through the cluster port. Names
 * come first: resolve_join_tables and register_condition_sub_select_tables enter them through
 * register_table, which merges repeats. After that list_statement_table_columns fills the missing
 * column lists, and estimate_statement_table_ranges passes the tables on together with those
 * lists. The order matters, because the two cluster calls work on what the map holds at that
 * moment and return at once when it is empty.
 */
#include "zdr/query/analysis/statement_tables.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/expression.hpp"

namespace zdr::query {

void register_table(analysis_context& context, const std::string& name, const std::string& alias, std::uint32_t part)
{
    const auto found = context.tables.find(name);
    if (found != context.tables.end()) {
        // A repeated name only adds its bit: a table in FROM (1) and in JOIN (2) ends with parts 3
        // and the alias it was first given.
        found->second.parts |= part;
        return;
    }
    statement_table table;
    table.table = make_entry_id(name);
    table.alias = alias.empty() ? table.table : make_entry_id(alias);
    table.parts = part;
    context.tables.emplace(name, std::move(table));
}

namespace statement_tables_detail {

// Enters the tables of one part and counts them, repeats included. A part that was written but
// yields none fails with zdr_e_alias_not_found and leaves the message to the caller; an empty part
// is fine.
zdr_error_t resolve_part(const ast::table_list& part, const std::vector<found_entry>& found, std::uint32_t bit,
                         analysis_context& context)
{
    std::size_t count = 0;
    // The tables among the entries the part's FIND sources found (other
    // kinds of entries are no tables to read).
    for (const found_entry& entry : found) {
        if (entry.type != entry_kind_table) continue;
        register_table(context, entry.name, {}, bit);
        ++count;
    }
    // The AS_TABLES sources of the FROM part, entered before as one table.
    if (bit == table_part_from && context.as_tables) ++count;
    // Sources that are not plain names are skipped, as their tables arrive through `found` or were
    // entered before. A qualified name stops the loop, and the tables entered up to then stay
    // registered.
    for (const table_source& item : part) {
        const auto* named = std::get_if<named_identifier>(&item);
        if (named == nullptr) continue;
        if (const zdr_error_t e = check_table_name(*named, context); is_failure(e)) return e;
        register_table(context, named->name.column_name, named->alias, bit);
        ++count;
    }
    if (count == 0 && !part.empty()) return zdr_e_alias_not_found;
    return zdr_e_ok;
}

// Descends until it meets a sub-select and registers the table that one reads, without looking
// further inside it.
void register_sub_select_tables(const expression& e, analysis_context& context)
{
    if (const auto* held = std::get_if<std::shared_ptr<sub_select>>(&e.storage())) {
        // A table already in the map is left as it is and does not gain the sub-select bit.
        if (*held && !context.tables.contains((*held)->table))
            register_table(context, (*held)->table, {}, table_part_sub_select);
        return;
    }
    for_each_operand(e, [&context](const expression& operand) { register_sub_select_tables(operand, context); });
}

} // namespace statement_tables_detail

// The same walk as register_sub_select_tables, over the operands of a condition.
void register_condition_sub_select_tables(const conditional_expression& condition, analysis_context& context)
{
    if (const auto* held = std::get_if<std::shared_ptr<sub_select>>(&condition.storage())) {
        if (*held && !context.tables.contains((*held)->table))
            register_table(context, (*held)->table, {}, table_part_sub_select);
        return;
    }
    for_each_operand(condition, [&context](const conditional_expression& operand) {
        register_condition_sub_select_tables(operand, context);
    });
}

zdr_error_t resolve_join_tables(const ast::table_list& main_part, const ast::table_list& joined_part,
                                const std::list<client_function>* select_list, bool missing_tables_accepted,
                                analysis_context& context)
{
    namespace detail = statement_tables_detail;
    // The FROM part goes first, so a table that is also joined keeps its FROM alias.
    // `find_entries[0]` belongs to this part and `find_entries[1]` to the join.
    zdr_error_t code = detail::resolve_part(main_part, context.find_entries[0], table_part_from, context);
    if (is_failure(code) && !missing_tables_accepted) {
        if (code == zdr_e_alias_not_found) append_nonempty_message(context.messages, "Could not find any table.");
        return code;
    }
    if (!joined_part.empty()) {
        code = detail::resolve_part(joined_part, context.find_entries[1], table_part_join, context);
        if (is_failure(code) && !missing_tables_accepted) {
            append_nonempty_message(context.messages, "Could not find any table for the right part of the join.");
            return code;
        }
    }
    // Runs last, so that tables of FROM and JOIN are already known and keep the alias written
    // there.
    if (select_list != nullptr)
        for (const client_function& entry : *select_list) detail::register_sub_select_tables(entry.expression, context);
    return zdr_e_ok;
}

zdr_error_t check_table_name(const named_identifier& named, analysis_context& context)
{
    if (named.name.table_name.empty()) return zdr_e_ok;
    return report_rule(context.messages, zdr_e_invalid_query,
                       "Expected a table name instead of qualified column: {}. Please quote table names "
                       "containing dots.",
                       to_text(named.name));
}

zdr_error_t run_table_column_listing(cluster_operations& cluster, table_column_listing& listing,
                                     analysis_context& context)
{
    const zdr_error_t code = cluster.list_table_columns(listing);
    // Messages are taken over on success as well. Moving the strings out leaves the vector's size
    // unchanged, so the emptiness test below still tells whether the port gave any.
    for (std::string& message : listing.messages) append_nonempty_message(context.messages, std::move(message));
    // A port that cannot read still says why the statement stopped.
    if (is_failure(code) && listing.messages.empty())
        append_nonempty_message(context.messages, "Could not list table columns.");
    return code;
}

zdr_error_t list_statement_table_columns(cluster_operations& cluster, analysis_context& context)
{
    if (context.tables.empty()) return zdr_e_ok;
    table_column_listing listing;
    listing.kind = context.kind;
    listing.tables.reserve(context.tables.size());
    for (const auto& [name, table] : context.tables)
        if (!table.columns) listing.tables.push_back({table.table, std::nullopt});
    if (listing.tables.empty()) return zdr_e_ok;

    const zdr_error_t code = run_table_column_listing(cluster, listing, context);
    if (is_failure(code)) return code;

    // The listing answers in the order asked, which is the map's order
    // (without the tables described before, the AS_TABLES pseudo-table).
    std::size_t i = 0;
    for (auto& [name, table] : context.tables) {
        // Walks map and answer side by side, and `i` advances only on a match. With a, b and c in
        // the map and b described before, the answer holds a and c: b matches nothing and c takes
        // the second entry. Sorting or regrouping the request would break this pairing.
        if (i < listing.tables.size() && listing.tables[i].table.name == name)
            table.columns = std::move(listing.tables[i++].columns);
    }
    return code;
}

zdr_error_t estimate_statement_table_ranges(cluster_operations& cluster, analysis_context& context)
{
    if (context.tables.empty()) return zdr_e_ok;
    std::vector<listed_table> listed;
    listed.reserve(context.tables.size());
    // The column lists go along as they stand, so a table whose list is not yet filled is passed
    // without one.
    for (const auto& [name, table] : context.tables) listed.push_back({table.table, table.columns});
    // The estimate logs and forgets a failed round of its own; what it
    // returns (no usable ring, a time-out) ends the statement. A port that
    // cannot estimate leaves the statement without one.
    const zdr_error_t code = cluster.estimate_tables_range(listed, context.table_ranges);
    return code == zdr_e_not_implemented ? zdr_e_ok : code;
}

} // namespace zdr::query
