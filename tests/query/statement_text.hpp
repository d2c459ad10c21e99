// A parsed statement as text, for golden files: one "key: value" line per
// member that the statement sets (for SELECT: select_shape.hpp). Random
// symbol-table names print as "sym_<random>" so that expected output can be
// fixed.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "tests/query/select_shape.hpp"
#include "tests/query/user_statement_text.hpp"
#include "zdr/query/ast/parsed_statement.hpp"

namespace zdr::test {

// "sym_" and 16 lower-case hexadecimal digits: a name drawn at random.
inline bool is_random_symbol_table(std::string_view name)
{
    if (name.size() != 20 || !name.starts_with("sym_")) return false;
    for (char ch : name.substr(4))
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

inline std::string column_type_text(zdr::kernel::column_type type)
{
    switch (type) {
    case zdr::kernel::column_type::double_: return "double";
    case zdr::kernel::column_type::blob: return "blob";
    case zdr::kernel::column_type::int64: return "int64";
    case zdr::kernel::column_type::timestamp: return "timestamp";
    case zdr::kernel::column_type::string: return "string";
    case zdr::kernel::column_type::symbol: return "symbol";
    }
    return fmt::format("type {}", static_cast<int>(type));
}

inline std::string statement_text(const zdr::query::ast::parsed_statement& statement)
{
    std::string out(zdr::query::ast::statement_kind_name(statement));
    out += '\n';
    if (const auto* select = std::get_if<zdr::query::ast::parsed_select>(&statement)) return out + select_text(*select);
    const auto* create = std::get_if<zdr::query::ast::parsed_create_table>(&statement);
    if (create == nullptr) return out + user_statement_text(statement);
    out += fmt::format("if_not_exists: {}\n", create->if_not_exists);
    out += fmt::format("table_name: {}\n", create->table_name);
    out += "columns:\n";
    for (const auto& column : create->columns) {
        out += fmt::format("  {} {}", column.name, column_type_text(column.type));
        if (column.symbol_table) {
            const bool random = is_random_symbol_table(*column.symbol_table);
            out += fmt::format("({})", random ? "sym_<random>" : *column.symbol_table);
        }
        out += '\n';
    }
    out += fmt::format("shard_size: {} ms\n", create->shard_size.count());
    out += "tags: [";
    for (std::size_t i = 0; i < create->tags.size(); ++i)
        out += fmt::format("{}'{}'", i == 0 ? "" : ", ", create->tags[i]);
    out += "]\n";
    out += fmt::format("ttl: {} s\n", create->ttl.count());
    out += fmt::format("select: {}\n", create->select ? "present" : "none");
    return out;
}

} // namespace zdr::test
