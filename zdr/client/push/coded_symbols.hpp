// Symbol columns handed to a batch push as codes already read from a symbol
// table (INSERT ... SELECT of a symbol column), with the text of each code.
//
// Such a column stands for the string column of its texts: the push stores
// exactly what it would store for those texts. Its record in the push's
// tables is an int64 column whose rows are the codes (the null code for a
// null row), so that the checks read no row of it and a sorted copy reorders
// it like any other column; its texts come once per distinct code. The
// texts are checked as the rows' would be (strict UTF-8), then resolved in
// the target column's symbol table like the distinct texts of a string
// column: when every code comes back as itself (the target's symbol table
// is the one the codes were read from), the rows go as they are, without a
// pass over them; otherwise each row takes its text's code. A text the
// checks would refuse, or a target column that is not a symbol column, makes
// the push build the string column of the texts and push that instead: the
// refusals and results are the string column's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zdr/zdr_api.h"

namespace zdr::client {

// One code of a coded column and the text its rows hold (empty: they are
// null).
struct coded_symbol_entry {
    std::int64_t code = 0;
    std::string_view text;
};

// Column `column` of table `table` of the push: an int64 column of codes.
// Every code its rows hold but the null code is in `texts`, once.
struct coded_symbol_column {
    std::size_t table = 0;
    std::size_t column = 0;
    std::span<const coded_symbol_entry> texts;
};
using coded_symbol_columns = std::span<const coded_symbol_column>;

} // namespace zdr::client
