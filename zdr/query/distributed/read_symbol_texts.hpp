// The texts of a symbol column read with its codes kept beside it
// (read_symbol_codes.hpp).
//
// Such a read leaves the column's rows null: a push that takes the codes
// never reads them, and placing a text in each of a million rows costs about
// what the read's other columns cost together. Whatever reads the rows
// first places them here, each row as the read would have: its code's text,
// null for the null code and for a code the cluster had no text for.
#pragma once

#include <memory>
#include <vector>

#include "zdr/query/read_symbol_codes.hpp"

namespace zdr::query {

// Places the texts of `kept`'s column from its codes; nothing where they are
// there already (a column whose first row with a code shows a text). The
// rows point at one copy of each text without owning it; `owners` keeps the
// copies and must outlive the column's rows.
void place_symbol_texts(read_symbol_codes& kept, std::vector<std::shared_ptr<const void>>& owners);

} // namespace zdr::query
