// A column reference as expressions in binary form carry it:
//
//   table name    varint length + bytes (may be empty)
//   column name   varint length + bytes
//   JSON path     optional: 0xFF 0xFE, varint step count N, then per step
//                 an index byte and 0: a string (object key) or 1: a 4-byte
//                 little-endian signed integer (array index)
//
// The path is read only when more than 4 bytes remain and the next two are
// 0xFF 0xFE; otherwise the bytes belong to whatever follows. The table's
// entry identifier is not on the wire: it is computed from the name, so a
// decoded reference equals one built from the same names. A step count
// beyond ten per remaining byte, an undefined step index or a field cut
// short is a decoding error of the serialization category; the reference
// may then be partly filled.
#pragma once

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::query {

[[nodiscard]] serialization::error_code read_table_named_id(serialization::input_span& in, named_id& out);
[[nodiscard]] serialization::error_code read_column_reference(serialization::input_span& in, identifier& out);

} // namespace zdr::query
