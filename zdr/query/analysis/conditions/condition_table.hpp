// One table of a statement as the condition checks and rewrites see it:
// its named identifier (the qualifier its columns take), its columns by
// name, and the alias the statement gives it (its own name when none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/query_results/column/identifier.hpp"

namespace zdr::query {

using table_column_map = decltype(table_columns::columns);

struct condition_table {
    const named_id* table = nullptr;
    const table_column_map* columns = nullptr;
    std::string alias;

    // The table's name without the zero byte a wire name may end with.
    [[nodiscard]] std::string_view name() const noexcept { return client::without_terminator(table->name); }

    [[nodiscard]] const kernel::column_info* find(std::string_view column) const
    {
        if (columns == nullptr) return nullptr;
        const auto found = columns->find(column);
        return found == columns->end() ? nullptr : &found->second;
    }
};

// `reference` qualified with `table`: its id and name; column and path kept.
[[nodiscard]] inline identifier qualified_with(const identifier& reference, const named_id& table)
{
    identifier out = reference;
    out.table_id = table.id;
    out.table_name = std::string{client::without_terminator(table.name)};
    return out;
}

// The special columns every table has, and their types in conditions
// ($timestamp TIMESTAMP, $table STRING; $rowid without a type).
[[nodiscard]] inline bool is_special_condition_column(std::string_view name) noexcept
{
    return name == "$timestamp" || name == "$table" || name == "$rowid";
}

} // namespace zdr::query
