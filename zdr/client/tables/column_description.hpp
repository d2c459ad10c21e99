// One column of a table definition: «side SYMBOL(coinbase_sides)»,
// «price DOUBLE».
#pragma once

#include <optional>
#include <string>

#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

struct column_description {
    std::string name;
    kernel::column_type type = kernel::column_type::double_;
    // The symbol table of a symbol column; absent for other columns unless a
    // name was written.
    std::optional<std::string> symbol_table;

    friend bool operator==(const column_description&, const column_description&) = default;
};

// The description of a declared column. A symbol column declared without a
// symbol table gets a new random one, "sym_" and 16 lower-case hexadecimal
// digits; any other column keeps `symbol_table` only when it is not empty.
[[nodiscard]] column_description make_column_description(std::string name, kernel::column_type type,
                                                         std::string symbol_table);

} // namespace zdr::query
