/*
 * Answers column references from a map keyed by table, aggregation kind and name, and supplies the
 * defaults of a source that has nothing. resolve tries the exact key first and then falls back to
 * another kind, reading a JSON path or aggregating on the way. The server texts and lookups go
 * through callbacks that must be set before use; a callback that was not set gives an absent value
 * or, for remote_lookup, an exception.
 */
#include "zdr/query/evaluation/expression/expression_columns.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/query_results/operations/json_index.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

// Compared with column->type, so this is a result type code and not one of the table column types,
// where a string is 4.
constexpr std::int32_t string_type = 5;

std::shared_ptr<timestamped_column> with_path(std::shared_ptr<timestamped_column> column, std::uint8_t kind,
                                              const identifier& reference)
{
    // Under an aggregation kind the path is read only from string columns; an aggregate of another
    // type, such as a number, comes back whole. Without aggregation the path is applied whatever
    // the type.
    if (!column || reference.path.empty() || (kind != no_aggregation_kind && column->type != string_type))
        return column;
    std::shared_ptr<timestamped_column> out;
    apply_json_index(out, column, reference.path);
    return out;
}

std::shared_ptr<timestamped_column> aggregated(const std::shared_ptr<timestamped_column>& column, std::uint8_t kind)
{
    // With nothing to aggregate the caller shares the stored column itself, not a copy.
    if (!column || kind == no_aggregation_kind) return column;
    std::shared_ptr<timestamped_column> out;
    apply_aggregation(out, *column, kind);
    return out;
}

} // namespace

void table_value_columns::add(const std::string& table, const std::string& name,
                              std::shared_ptr<timestamped_column> column, std::uint8_t kind)
{
    // The list keeps the order in which tables were first added, which is the order references are
    // searched in.
    if (std::none_of(tables_.begin(), tables_.end(), [&](const table_identity& t) { return t.name == table; }))
        tables_.push_back(table_identity::of(table));
    // A second add under the same table, kind and name replaces the earlier column.
    columns_[key{table, kind, name}] = std::move(column);
}

void table_value_columns::add_unlisted(const std::string& table, const std::string& name,
                                       std::shared_ptr<timestamped_column> column, std::uint8_t kind)
{
    // The table stays out of tables(), so a caller reaches the column only by passing resolve an
    // identity with this name.
    columns_[key{table, kind, name}] = std::move(column);
}

statement_facts table_value_columns::facts() const
{
    // Starts from the defaults, so facts not set here, such as cluster_aggregations, keep their
    // default values.
    statement_facts out = expression_columns::facts();
    out.joins_tables = joined_.has_value();
    out.ranges = ranges_;
    return out;
}

std::shared_ptr<timestamped_column> table_value_columns::resolve(const table_identity& table, std::uint8_t kind,
                                                                 const identifier& reference) const
{
    const auto find = [&](std::uint8_t k) -> std::shared_ptr<timestamped_column> {
        const auto it = columns_.find(key{table.name, k, reference.column_name});
        return it == columns_.end() ? nullptr : it->second;
    };
    // A stored null pointer counts as not found and lets the fallbacks below run.
    if (auto found = find(kind)) return with_path(std::move(found), kind, reference);
    if (kind == no_aggregation_kind) {
        if (auto accumulated = find(array_accum_kind)) return accumulated;
    } else if (auto plain = find(no_aggregation_kind)) {
        // The path is read from the plain rows before they are aggregated: a sum of doc.price has
        // to fold the prices, not the documents.
        return aggregated(with_path(std::move(plain), no_aggregation_kind, reference), kind);
    }

    return nullptr;
}

std::vector<zdr::timespec> table_value_columns::computed_timestamps(const table_identity& table) const
{
    // One time per row of the table: rows may share a time, so a time held
    // n times by one column stands n times (the most any column holds it),
    // never once.
    const auto earlier = [](const zdr::timespec& a, const zdr::timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    std::vector<zdr::timespec> times;
    std::vector<zdr::timespec> own;
    std::vector<zdr::timespec> merged;
    for (const auto& [k, column] : columns_) {
        // The table name is the first part of the key; columns of every aggregation kind count,
        // and null ones are skipped.
        if (std::get<0>(k) != table.name || !column) continue;
        std::visit([&](const auto& store) { own.assign(store.timestamps.begin(), store.timestamps.end()); },
                   column->values);
        // set_union needs both inputs sorted by the same order, and a column's rows may come in
        // any order.
        std::stable_sort(own.begin(), own.end(), earlier);
        merged.clear();
        merged.reserve(std::max(times.size(), own.size()));
        // For equal times the union keeps the larger count: {1,1,2} and {1,2,2} give {1,1,2,2}.
        std::set_union(times.begin(), times.end(), own.begin(), own.end(), std::back_inserter(merged), earlier);
        times.swap(merged);
    }
    return times;
}

std::vector<zdr::timespec> expression_columns::computed_timestamps(const table_identity&) const { return {}; }

std::optional<row_times> expression_columns::joined_timestamps() const { return std::nullopt; }

const fetched_table* expression_columns::fetched(const table_identity&) const { return nullptr; }

statement_facts expression_columns::facts() const { return {}; }

std::optional<std::string> expression_columns::api_version() const { return std::nullopt; }

std::optional<std::string> expression_columns::server_status() const { return std::nullopt; }

std::optional<lookup_value> expression_columns::preresolved_lookup(const expression&, const table_identity&) const
{
    return std::nullopt;
}

std::shared_ptr<timestamped_column> expression_columns::remote_lookup(std::uint8_t,
                                                                      const std::shared_ptr<timestamped_column>&) const
{
    throw_api_exception(zdr_e_not_implemented);
}

std::shared_ptr<timestamped_column>
table_value_columns::remote_lookup(std::uint8_t type, const std::shared_ptr<timestamped_column>& column) const
{
    // The base version throws zdr_e_not_implemented, so the empty reader is never called.
    if (!lookup_reader_) return expression_columns::remote_lookup(type, column);
    return lookup_reader_(type, column);
}

std::optional<std::string> table_value_columns::api_version() const
{
    return api_version_ ? api_version_() : std::nullopt;
}

std::optional<std::string> table_value_columns::server_status() const
{
    if (!server_status_) return std::nullopt;
    // The outer optional records that the source was asked, the inner one its answer, so an absent
    // status is kept too and not asked for again.
    if (!status_) status_ = server_status_();
    return *status_;
}

std::optional<lookup_value> table_value_columns::preresolved_lookup(const expression& operand,
                                                                    const table_identity& table) const
{
    return prepared_ ? prepared_(operand, table) : std::nullopt;
}

} // namespace zdr::query
