// A column as a query names it: optionally qualified by a table, optionally
// followed by a JSON path into the column's text (price, t.price,
// doc::JSON->'a'->>'b').
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "zdr/util/id.hpp"

namespace zdr::query {

// One step of a JSON path: a key (alternative 0) or an index (alternative 1).
using json_path_step = std::variant<std::string, std::int32_t>;
using json_path = std::vector<json_path_step>;

struct identifier
{
    zdr::id table_id;       // id of the table's entry; all zero when table_name is empty
    std::string table_name; // empty for an unqualified column
    std::string column_name;
    json_path path;

    identifier() = default;

    // An unqualified column.
    explicit identifier(std::string column) : column_name{std::move(column)} {}

    // Column `column` of table `table`; the table id is the entry id of the name.
    identifier(std::string table, std::string column);

    // Equal when table names, column names and paths are equal byte for byte
    // (the table id follows from the table name and is not compared).
    friend bool operator==(const identifier & a, const identifier & b) noexcept
    {
        return a.table_name == b.table_name && a.column_name == b.column_name && a.path == b.path;
    }
};

// "t.price", "doc::JSON->'a'->0->>'b'"; names are not quoted, keys not escaped.
[[nodiscard]] std::string to_text(const identifier & value);

// Equal identifiers hash alike; the table id takes part only when the table
// name is not empty.
[[nodiscard]] std::uint64_t hash_value(const identifier & value) noexcept;

struct identifier_hash
{
    std::size_t operator()(const identifier & value) const noexcept { return hash_value(value); }
};

} // namespace zdr::query
