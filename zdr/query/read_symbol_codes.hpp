// A symbol column of a table read as the codes the nodes sent, beside the
// result column of its texts: a statement that pushes the rows it read
// (INSERT ... SELECT) can hand the push the codes and the few texts instead
// of a text per row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zdr/client/push/coded_symbols.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

struct read_symbol_codes {
    // The result column of the texts; `codes` are its rows, in its order.
    std::shared_ptr<const timestamped_column> column;
    // Per row its code; the null code for a null row.
    column_vector<std::int64_t> codes;
    // Every other code of the rows once, with the text its rows show (empty:
    // none, they are null). The texts are the ones the statement keeps for
    // its symbol rows (the read's symbol_text_owners).
    std::vector<client::coded_symbol_entry> texts;
};

} // namespace zdr::query
