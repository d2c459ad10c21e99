// lookup(key[, type]) in the select list: the database entries that the key
// rows name, read and converted to the lookup's type.
//
// Each key row is turned into an entry name (an integer as its decimal
// text, a double as its shortest text, a string or blob as its bytes, a
// timestamp as "seconds.nanoseconds"); a row whose name is empty names
// nothing and gives null. Every distinct name is read once, all of them in
// one grouped request. The result has one row per key row, with the key
// row's timestamp, ordered by timestamp (a stable sort: equal timestamps
// keep the key order).
//
// Conversions, by lookup type and entry content:
//   INT64      an integer entry as is; bytes: the leading decimal digits
//              (no sign; what follows them is ignored), which must fit
//   DOUBLE     an integer entry converted; bytes: a real number at the
//              start (sign, digits with an optional fraction and
//              exponent, nan, inf, infinity), what follows it ignored
//   BLOB, STRING  an integer entry as its decimal text; bytes copied
//   TIMESTAMP  bytes: a time point at the start; an integer entry fails
// A failed conversion gives null; the first one of a fetch adds one
// message, "Invalid lookup conversion: {} as {}" for an integer entry and
// "Invalid lookup conversion: '{}' as {}" for bytes. A missing entry gives
// null and no message.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct lookup_fetch {
    zdr_error_t code = zdr_e_ok;
    std::shared_ptr<timestamped_column> column; // set on success
};

// `type`: 0 DOUBLE, 1 BLOB, 2 INT64, 3 TIMESTAMP, 4 STRING (255, no type
// written, reads as STRING). A key column of arrays has no entry names and
// fails with 0xc2000018; a failed request gives its code and no column.
[[nodiscard]] lookup_fetch fetch_lookup_entries(cluster_operations& cluster, std::uint8_t type,
                                                const timestamped_column& keys, std::vector<std::string>& messages);

// Lookups prepared before the select list is evaluated: a lookup whose key
// depends on nothing but literals and `$table` has one key per table, so
// its entries are read once, before the rows are evaluated, instead of once
// per evaluation of the node.
struct prepared_lookup {
    expression key;
    // Table name -> row of `values`, sorted by name, each name once (the
    // first result of a name wins).
    std::vector<std::pair<std::string, std::int64_t>> table_index;
    // One row per table of the index, the entry converted to the type.
    std::shared_ptr<timestamped_column> values;
};

// Whether `value` reads nothing but literals and the plain `$table` (a
// sub-select counts as constant).
[[nodiscard]] bool is_per_table_constant(const expression& value);

// Walks the select list and prepares, in order, every lookup whose key is
// per-table constant: the key evaluated over `columns` (one text per table;
// a key that does not evaluate to one text per table stays unprepared and
// is read per row), its entries read with `read` once. Every occurrence
// prepares its own entry. The first failure of a read is returned (its
// text in `messages`).
[[nodiscard]] zdr_error_t prepare_lookups(std::vector<prepared_lookup>& out, const std::list<client_function>& outputs,
                                          const expression_columns& columns,
                                          const table_value_columns::lookup_reader& read,
                                          std::vector<std::string>& messages);

// The value prepared for `key` and `table`: nothing when no prepared lookup
// has that key (the lookup is read per row), the null value when its index
// lacks the table, else the table's row.
[[nodiscard]] std::optional<lookup_value> find_prepared_lookup_value(std::span<const prepared_lookup> prepared,
                                                                     const expression& key, std::string_view table);

// The conversions above, one content at a time; empty on failure.
[[nodiscard]] std::optional<std::int64_t> lookup_int64_of_text(std::string_view bytes) noexcept;
[[nodiscard]] std::optional<double> lookup_double_of_text(std::string_view bytes) noexcept;

} // namespace zdr::query
