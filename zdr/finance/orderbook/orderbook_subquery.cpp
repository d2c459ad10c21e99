/*
 * Decides whether a sub-select can feed an order book and reduces it to what the reads need: a
 * copy of the select, a sorted table list and a map from selected names to table columns.
 * prepare_subquery runs usable, which tests the clauses first, then collects the tables and last
 * builds the map, by itself for a lone "*" and through make_select_name_map for longer lists.
 * column_of is the shared test for a plain column.
 */
#include "zdr/finance/orderbook/orderbook_subquery.hpp"

#include <algorithm>
#include <variant>

#include "zdr/log/log.hpp"
#include "zdr/query/analysis/conditions/condition_sub_selects.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::finance {

namespace orderbook_subquery_detail {

const query::identifier* column_of(const query::client_function& item) noexcept
{
    const auto* id = std::get_if<query::identifier>(&static_cast<const query::expression_storage&>(item.expression));
    if (id == nullptr || !id->path.empty()) return nullptr;
    return id;
}

bool usable(const query::ast::parsed_select& s, prepared_subquery& out)
{
    // Filled before the checks, so after a failure out may hold a select or even tables and must
    // not be used.
    out.select = s;
    out.tables.clear();
    out.names.clear();
    for (const auto& item : s.select_list)
        if (column_of(item) == nullptr) return false;
    if (s.from.type != query::join_type::inner || !s.from.joined_tables.empty()) return false;
    // A condition equal to the constant true counts as no condition; HAVING below is tested the
    // same way.
    if (!(s.prewhere == query::conditional_expression{true})) return false;
    // Its WHERE goes to the nodes as written; a sub-select there has no wire form.
    if (query::condition_has_sub_select(s.where)) return false;
    if (s.restrict_to.restriction != kernel::restriction_type::none) return false;
    if (!s.group_by.empty() || s.pivot.has_value() || s.interpolation.has_value()) return false;
    if (!(s.having == query::conditional_expression{true})) return false;
    if (s.limit != 0 || s.offset != 0) return false;

    out.tables.reserve(s.from.tables.size());
    for (const auto& source : s.from.tables) {
        const auto* table = std::get_if<query::named_identifier>(&source);
        if (table == nullptr || !table->name.table_name.empty()) {
            out.tables.clear();
            return false;
        }
        const std::string& name = table->name.column_name;
        // Inserting at the lower bound keeps the list sorted and lets repeats be skipped: FROM b,
        // a, b gives a, b.
        const auto at = std::lower_bound(out.tables.begin(), out.tables.end(), name,
                                         [](const named_id& t, const std::string& n) { return t.name < n; });
        if (at == out.tables.end() || at->name != name) out.tables.insert(at, make_named_id(name));
    }
    if (out.tables.empty()) return false;

    if (s.select_list.size() == 1) {
        const auto* only = column_of(s.select_list.front());
        // A lone item has to be an unqualified "*"; a single named column is refused.
        if (only->column_name != "*" || !only->table_name.empty()) return false;
        out.names.emplace("*", "*");
        return true;
    }
    out.names = make_select_name_map(s.select_list);
    return true;
}

} // namespace orderbook_subquery_detail

std::unordered_map<std::string, std::string> make_select_name_map(const std::list<query::client_function>& items)
{
    std::unordered_map<std::string, std::string> names;
    names.reserve(items.size() + 1);
    for (const auto& item : items) {
        const auto* column = orderbook_subquery_detail::column_of(item);
        if (column == nullptr || column->column_name.empty()) continue;
        const std::string& key = item.alias.empty() ? column->column_name : item.alias;
        // emplace keeps an existing key: with price AS p, size AS p the name p reads price.
        names.emplace(key, column->column_name);
    }
    // Added last, so an item already selected under this name keeps it.
    names.emplace(kernel::timestamp_column_name, kernel::timestamp_column_name);
    return names;
}

zdr_error_t prepare_subquery(const query::ast::parsed_select& select, prepared_subquery& out)
{
    if (!orderbook_subquery_detail::usable(select, out)) {
        zdr::log::detail::log_message(zdr::log::level::error,
                                      "the provided subquery cannot be used to build an orderbook");
        return zdr_e_invalid_query;
    }
    return zdr_e_ok;
}

} // namespace zdr::finance
