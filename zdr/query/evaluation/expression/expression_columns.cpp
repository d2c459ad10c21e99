#include "zdr/query/evaluation/expression/expression_columns.hpp"

#include <algorithm>
#include <variant>

#include "zdr/query_results/operations/column_aggregation.hpp"
#include "zdr/query_results/operations/json_index.hpp"
#include "zdr/serialization/buffer_copy.hpp"

namespace zdr::query {

namespace {

constexpr std::int32_t string_type = 5;

std::shared_ptr<timestamped_column> with_path(std::shared_ptr<timestamped_column> column, std::uint8_t kind,
                                              const identifier& reference)
{
    if (!column || reference.path.empty() || (kind != no_aggregation_kind && column->type != string_type))
        return column;
    std::shared_ptr<timestamped_column> out;
    apply_json_index(out, column, reference.path);
    return out;
}

std::shared_ptr<timestamped_column> aggregated(const std::shared_ptr<timestamped_column>& column, std::uint8_t kind)
{
    if (!column || kind == no_aggregation_kind) return column;
    std::shared_ptr<timestamped_column> out;
    apply_aggregation(out, *column, kind);
    return out;
}

} // namespace

void table_columns::add(const std::string& table, const std::string& name, std::shared_ptr<timestamped_column> column,
                        std::uint8_t kind)
{
    if (std::none_of(tables_.begin(), tables_.end(), [&](const table_identity& t) { return t.name == table; }))
        tables_.push_back(table_identity::of(table));
    columns_[key{table, kind, name}] = std::move(column);
}

std::shared_ptr<timestamped_column> table_columns::resolve(const table_identity& table, std::uint8_t kind,
                                                           const identifier& reference) const
{
    const auto find = [&](std::uint8_t k) -> std::shared_ptr<timestamped_column> {
        const auto it = columns_.find(key{table.name, k, reference.column_name});
        return it == columns_.end() ? nullptr : it->second;
    };
    if (auto found = find(kind)) return with_path(std::move(found), kind, reference);
    if (kind == no_aggregation_kind) {
        if (auto accumulated = find(array_accum_kind)) return accumulated;
    } else if (auto plain = find(no_aggregation_kind)) {
        return aggregated(with_path(std::move(plain), no_aggregation_kind, reference), kind);
    }

    if (reference.column_name != "$timestamp" && reference.column_name != "$table") return nullptr;
    std::vector<zdr::timespec> times;
    for (const auto& [k, column] : columns_)
        if (std::get<0>(k) == table.name && column)
            std::visit(
                [&](const auto& store) { times.insert(times.end(), store.timestamps.begin(), store.timestamps.end()); },
                column->values);
    if (times.empty()) return nullptr;
    std::sort(times.begin(), times.end(), [](const zdr::timespec& a, const zdr::timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    });
    times.erase(std::unique(times.begin(), times.end()), times.end());

    if (reference.column_name == "$timestamp") {
        auto column = make_timestamped_column(result_type::timestamp);
        auto& store = std::get<timestamp_values>(column->values);
        store.timestamps.assign(times.begin(), times.end());
        store.values.assign(times.begin(), times.end());
        return aggregated(column, kind);
    }
    auto column = make_timestamped_column(result_type::string);
    auto& store = std::get<buffer_values>(column->values);
    const buffer_handle name = zdr::make_shared_buffer_copy(table.name.data(), table.name.size());
    store.timestamps.assign(times.begin(), times.end());
    store.values.assign(times.size(), name);
    return column;
}

} // namespace zdr::query
