// A table's listed columns as the table block that table-wide requests
// carry: the columns in index order, then shard size, ttl and kind.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "zdr/client/bodies/fields.hpp"
#include "zdr/query/table_listing.hpp"

namespace zdr::query {

class table_columns_block {
public:
    // `name_with_zero` and `columns` must outlive the block.
    table_columns_block(std::string_view name_with_zero, const table_columns& columns) : name_{name_with_zero}
    {
        columns_.reserve(columns.columns.size());
        for (const auto& [column, info] : columns.columns) {
            client::description_column c;
            c.name = column;
            c.type = static_cast<std::uint8_t>(info.type);
            c.field = info.index;
            if (info.symbol_table) c.symbol_table = std::string_view{*info.symbol_table};
            columns_.push_back(c);
        }
        std::stable_sort(
            columns_.begin(), columns_.end(),
            [](const client::description_column& a, const client::description_column& b) { return a.field < b.field; });
        fields_ = {columns.shard_size, columns.ttl, columns.kind};
    }
    table_columns_block(const table_columns_block&) = delete;
    table_columns_block& operator=(const table_columns_block&) = delete;

    [[nodiscard]] client::table_block block() const noexcept { return {name_, columns_, fields_}; }

private:
    std::string_view name_;
    std::vector<client::description_column> columns_;
    std::array<std::uint64_t, 3> fields_{};
};

} // namespace zdr::query
