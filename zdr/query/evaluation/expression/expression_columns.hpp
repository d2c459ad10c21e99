// What column references in value expressions read: the statement's tables
// in list order and, per table, the columns it has computed or fetched.
//
// The statement's select state implements expression_columns; table_columns
// is the plain in-memory form (computed columns by table, aggregation kind
// and name), which the evaluation of a finished result uses as well.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "zdr/query/evaluation/expression/table_column.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query {

inline constexpr std::uint8_t no_aggregation_kind = 21;
inline constexpr std::uint8_t array_accum_kind = 38;

class expression_columns {
public:
    virtual ~expression_columns() = default;

    // The tables a reference is searched in, in the statement's order.
    [[nodiscard]] virtual std::span<const table_identity> tables() const = 0;

    // The column `reference` names in `table` under aggregation `kind` (21
    // for none), or null when the table has none.
    [[nodiscard]] virtual std::shared_ptr<timestamped_column> resolve(const table_identity& table, std::uint8_t kind,
                                                                      const identifier& reference) const = 0;
};

class table_columns final : public expression_columns {
public:
    // Adds `table` to the list (once) and its column `name` under `kind`.
    void add(const std::string& table, const std::string& name, std::shared_ptr<timestamped_column> column,
             std::uint8_t kind = no_aggregation_kind);

    [[nodiscard]] std::span<const table_identity> tables() const override { return tables_; }

    // In order: the column under (kind, name); for kind 21 the array_accum
    // column; for another kind the plain column aggregated by it; then the
    // special columns "$timestamp" (the sorted union of the table's row
    // timestamps, as values too) and "$table" (the table's name in every
    // row). A JSON path reads into a string column's rows.
    [[nodiscard]] std::shared_ptr<timestamped_column> resolve(const table_identity& table, std::uint8_t kind,
                                                              const identifier& reference) const override;

private:
    using key = std::tuple<std::string, std::uint8_t, std::string>;

    std::vector<table_identity> tables_;
    std::map<key, std::shared_ptr<timestamped_column>> columns_;
};

} // namespace zdr::query
