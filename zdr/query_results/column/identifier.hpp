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

struct identifier {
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
    friend bool operator==(const identifier& a, const identifier& b) noexcept
    {
        return a.table_name == b.table_name && a.column_name == b.column_name && a.path == b.path;
    }
};

// "t.price", "doc::JSON->'a'->0->>'b'"; names are not quoted, keys not escaped.
[[nodiscard]] std::string to_text(const identifier& value);

// Equal identifiers hash alike: the qualifier takes part by its name, never
// by its id (which equality does not compare).
[[nodiscard]] std::uint64_t hash_value(const identifier& value) noexcept;

// The same text, under the name the expression code uses.
[[nodiscard]] inline std::string column_reference_to_string(const identifier& value) { return to_text(value); }

[[nodiscard]] inline std::uint64_t hash_column_reference(const identifier& value) noexcept { return hash_value(value); }

// Qualifier, column name and path equal (the table id is not compared).
[[nodiscard]] inline bool column_reference_equal(const identifier& a, const identifier& b) noexcept { return a == b; }

[[nodiscard]] inline identifier copy_column_reference(const identifier& value) { return value; }

// -1, 0 or 1: by table name, then column name (bytes, unsigned), then path
// step by step (a key before an index; keys by bytes, indexes by value; a
// shorter path that is a prefix of the other first).
[[nodiscard]] int compare_column_reference(const identifier& a, const identifier& b) noexcept;

struct identifier_less {
    bool operator()(const identifier& a, const identifier& b) const noexcept
    {
        return compare_column_reference(a, b) < 0;
    }
};

struct identifier_hash {
    std::size_t operator()(const identifier& value) const noexcept { return hash_value(value); }
};

} // namespace zdr::query
