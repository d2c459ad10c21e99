// Symbol codes held inside partial aggregation states, collected and turned
// into texts together with the rows of their column
// (timestamped_column::collect_symbol_codes and decode_symbols).
//
//   code alternative                     text alternative
//   5  data point over an int64          8  data point over a symbol's string
//   11 count, double and int64 (code)    13 count and a symbol's string
//   17 adjacent-count record over int64  15 adjacent-count record over bytes
//   29 value-to-count map, int64 keys    27 value-to-count map, byte keys
// Every other alternative holds no code.
#pragma once

#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/client/metadata/symbol_types.hpp"

namespace zdr::client {
class symbol_table_handle;
}

namespace zdr::aggregation {

// Puts every code of the state that the handle does not know into `pending`.
void collect_partial_result_codes(const partial_result& state, const client::symbol_table_handle& symbols,
                                  client::code_set& pending);

// The decoded copy of the state; the state itself is not changed. The null
// code becomes an empty text; a code the handle lacks is logged and becomes
// an empty text as well. When two codes of a map give the same text (the
// null code and an empty symbol), the first entry stays.
[[nodiscard]] partial_result decode_partial_result_symbols(const partial_result& state,
                                                           const client::symbol_table_handle& symbols);

} // namespace zdr::aggregation
