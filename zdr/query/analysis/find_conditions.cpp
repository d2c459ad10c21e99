#include "zdr/query/analysis/find_conditions.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/log/log.hpp"
#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/analysis/expression_operands.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/query/expression/find_normalisation.hpp"
#include <boost/container/container_fwd.hpp>

namespace zdr::query {

namespace find_conditions_detail {

// The read kind an entry's values go by: blob and string are two kinds
// although both give strings.
std::optional<std::uint8_t> value_kind(std::uint8_t type) noexcept
{
    switch (type) {
    case entry_kind_blob:
    case entry_kind_integer:
    case entry_kind_double:
    case entry_kind_timestamp:
    case entry_kind_string: return type;
    default: return std::nullopt;
    }
}

template <class T>
conditional_expression set_of(std::vector<T> values)
{
    auto set = std::make_shared<ordered_set<T>>();
    // The set's own order (NaN first for doubles), each value once.
    const set_order<T> less;
    std::sort(values.begin(), values.end(), less);
    values.erase(std::unique(values.begin(), values.end(),
                             [&less](const T& a, const T& b) { return !less(a, b) && !less(b, a); }),
                 values.end());
    typename boost::container::flat_set<T, set_order<T>>::sequence_type sequence(
        std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    set->values.adopt_sequence(boost::container::ordered_unique_range, std::move(sequence));
    return conditional_expression{std::move(set)};
}

std::expected<conditional_expression, zdr_error_t> fetch_find_values(cluster_operations& cluster,
                                                                     const find_request& request,
                                                                     const std::vector<found_entry>& found,
                                                                     analysis_context& context)
{
    std::vector<found_entry> kept;
    std::optional<std::uint8_t> kind;
    for (const found_entry& e : found) {
        const auto k = value_kind(e.type);
        if (!k) continue;
        if (kind && *kind != *k) {
            context.messages.push_back(
                fmt::format("Got incompatible types in FIND request '{}'.", stream_format_value(request)));
            return std::unexpected{zdr_e_incompatible_type};
        }
        kind = k;
        kept.push_back(e);
    }
    if (!kind) return set_of(std::vector<double>{});
    std::vector<entry_value> values;
    if (const zdr_error_t e = cluster.read_entry_values(kept, values); is_failure(e)) return std::unexpected{e};
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::vector<zdr::timespec> times;
    std::vector<std::string> texts;
    for (const entry_value& v : values) {
        if (v.result != zdr_e_ok) return std::unexpected{is_failure(v.result) ? v.result : zdr_e_incompatible_type};
        // A value of another kind than the entry was found with: the entry
        // changed between the two requests.
        const std::uint8_t read = v.kind == entry_kind_string ? entry_kind_blob : v.kind;
        const std::uint8_t wanted = *kind == entry_kind_string ? entry_kind_blob : *kind;
        if (read != wanted) return std::unexpected{zdr_e_incompatible_type};
        switch (*kind) {
        case entry_kind_integer: integers.push_back(v.integer); break;
        case entry_kind_double: reals.push_back(v.real); break;
        case entry_kind_timestamp: times.push_back(zdr::timespec{v.seconds, v.nanoseconds}); break;
        default: texts.push_back(v.bytes); break;
        }
    }
    switch (*kind) {
    case entry_kind_integer: return set_of(std::move(integers));
    case entry_kind_double: return set_of(std::move(reals));
    case entry_kind_timestamp: return set_of(std::move(times));
    default: return set_of(std::move(texts));
    }
}

} // namespace find_conditions_detail

void collect_find_nodes(conditional_expression& condition, std::vector<conditional_expression*>& out)
{
    if (std::holds_alternative<find_request>(condition.storage())) {
        out.push_back(&condition);
        return;
    }
    // Operation nodes hold their operands through pointers to non-const
    // nodes: the walk reaches them as the slots share them.
    for_each_operand(condition, [&out](const conditional_expression& operand) {
        collect_find_nodes(const_cast<conditional_expression&>(operand), out);
    });
}

namespace {

// Every FIND node of the statement's conditions, each once.
std::vector<conditional_expression*> distinct_find_nodes(analysis_context& context)
{
    std::vector<conditional_expression*> nodes;
    for (conditional_expression* slot :
         {&context.prewhere, &context.where, &context.client_where, &context.having, &context.qualified_client_where})
        collect_find_nodes(*slot, nodes);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

// Only the rows the nodes filter by `where` are tested table by table;
// any other slot would test every table against the union of all
// tables' sets, so a `$table` FIND there is refused before anything runs.
zdr_error_t check_table_finds_outside_where(analysis_context& context)
{
    std::vector<conditional_expression*> in_where;
    collect_find_nodes(context.where, in_where);
    const struct {
        conditional_expression* slot;
        const char* clause;
    } others[] = {{&context.having, "HAVING"},
                  {&context.prewhere, "PREWHERE"},
                  {&context.client_where, "the condition of an ASOF JOIN"},
                  {&context.qualified_client_where, "the condition of an ASOF JOIN"}};
    for (const auto& other : others) {
        std::vector<conditional_expression*> reached;
        collect_find_nodes(*other.slot, reached);
        for (conditional_expression* node : reached) {
            if (std::find(in_where.begin(), in_where.end(), node) != in_where.end()) continue;
            find_request request = std::get<find_request>(node->storage());
            merge_literal_tag_parts_of_request(request.criteria);
            if (!has_table_tag_part(request.criteria)) continue;
            context.messages.push_back(fmt::format(
                "FIND requests whose tag names use $table are not supported in {}, only in WHERE.", other.clause));
            return zdr_e_not_implemented;
        }
    }
    return zdr_e_ok;
}

// Runs one FIND and puts the set of values it found in its node's place,
// with each table's own set beside it where the tag names use `$table`.
zdr_error_t resolve_find_node(cluster_operations& cluster, analysis_context& context, conditional_expression* node)
{
    namespace detail = find_conditions_detail;
    find_request request = std::get<find_request>(node->storage());
    merge_literal_tag_parts_of_request(request.criteria);
    // A `$table` in a tag name is spelled once for each statement table.
    std::vector<std::string> tables;
    const bool per_table = has_table_tag_part(request.criteria);
    if (per_table)
        for (const auto& [name, table] : context.tables) tables.push_back(name);
    find_result found;
    if (const zdr_error_t code = cluster.find_entries(request, tables, found, context.messages); is_failure(code)) {
        log::detail::log_message(log::level::error, "find failed: {}", zdr::api_error_message(code));
        return code;
    }
    auto set = detail::fetch_find_values(cluster, request, found.entries, context);
    if (!set) return set.error();
    if (per_table)
        for (auto& [name, table] : context.tables) {
            const auto group = found.groups.find(name);
            auto own = detail::fetch_find_values(
                cluster, request, group == found.groups.end() ? std::vector<found_entry>{} : group->second, context);
            if (!own) return own.error();
            table.find_values.try_emplace(node, std::move(*own));
        }
    *node = std::move(*set);
    return zdr_e_ok;
}

} // namespace

zdr_error_t resolve_find_requests(cluster_operations& cluster, analysis_context& context)
{
    const std::vector<conditional_expression*> nodes = distinct_find_nodes(context);
    if (const zdr_error_t code = check_table_finds_outside_where(context); code != zdr_e_ok) return code;
    for (conditional_expression* node : nodes)
        if (const zdr_error_t code = resolve_find_node(cluster, context, node); code != zdr_e_ok) return code;
    return zdr_e_ok;
}

namespace find_conditions_detail {

// `copy` is a clone of `original` (the same shape, nodes of its own): the
// slots of `original` found in `values` get their sets in `copy`.
void put_find_values(const conditional_expression& original, conditional_expression& copy, const find_value_map& values)
{
    if (const auto found = values.find(&original); found != values.end()) {
        copy = found->second;
        return;
    }
    std::vector<const conditional_expression*> from, to;
    for_each_operand(original, [&from](const conditional_expression& o) { from.push_back(&o); });
    for_each_operand(copy, [&to](const conditional_expression& o) { to.push_back(&o); });
    if (from.size() != to.size()) return;
    // The clone's nodes are its own: writing into them changes no other tree.
    for (std::size_t i = 0; i < from.size(); ++i)
        put_find_values(*from[i], const_cast<conditional_expression&>(*to[i]), values);
}

} // namespace find_conditions_detail

conditional_expression with_find_values(const conditional_expression& condition, const find_value_map& values)
{
    if (values.empty()) return condition;
    conditional_expression copy = clone_conditional_expression(condition);
    find_conditions_detail::put_find_values(condition, copy, values);
    return copy;
}

} // namespace zdr::query
