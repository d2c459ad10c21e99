/*
 * Builds a column description in which a given symbol table name wins for any type and a symbol
 * column without one gets a generated name.
 */
#include "zdr/client/tables/column_description.hpp"

#include "zdr/util/random_hex.hpp"

namespace zdr::query {

column_description make_column_description(std::string name, kernel::column_type type, std::string symbol_table)
{
    column_description column{std::move(name), type, std::nullopt};
    if (!symbol_table.empty())
        column.symbol_table = std::move(symbol_table);
    else if (type == kernel::column_type::symbol)
        column.symbol_table = "sym_" + random_hex_text(16);
    return column;
}

} // namespace zdr::query
