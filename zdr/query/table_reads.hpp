// One read of one table's rows over every node of the ring, as the query
// engine asks it of the cluster through the query port
// (cluster_operations.hpp); the work is done by
// zdr/query/distributed/table_read.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// Where a read may write its rows straight as the cells of a result table,
// skipping the result columns: the rows of a plain SELECT of one table's
// columns are already the result's rows.
struct table_read_cells {
    // In: per output column (the result's column order), the position in
    // table_read::columns of the column it shows; a position may repeat.
    std::vector<std::size_t> sources;
    // Out: the rows, in the order `results` would hold them, as blocks of
    // cells with their payloads pooled (column names are left alone); and
    // whether the port wrote them (a port may fill `results` instead).
    query_result rows;
    bool written = false;
};

struct table_read {
    // In.
    named_id table;
    // The columns to read by name, each once; "$timestamp" asks for nothing
    // beyond the row times every read returns.
    std::vector<std::string> columns;
    // The rows to keep: a condition the nodes evaluate. Comparisons of
    // symbol columns with strings (or IN lists of strings) are sent as
    // codes; `$timestamp` compared with time literals under the top-level
    // ANDs narrows the ranges instead.
    conditional_expression where{true};
    // Half-open [begin, end) ranges; normalised before use.
    std::vector<time::time_range> ranges;
    // What the cluster holds of the table (its range estimate); null when
    // not known. It sizes the read (zdr/query/distributed/select_batches.hpp):
    // a read over few shards shares its requests with other tables, one over
    // many is cut at the shards the table holds; a read whose known shards
    // all lie outside its ranges sends nothing.
    const table_range* holdings = nullptr;
    // Sized by the ranges' length instead (the order-book reads): a read
    // over 256 shards or more goes out in chunks of 256 shards, each a batch
    // of its own, all in flight together (select_batches.hpp).
    bool by_range_length = false;
    // With it, a read that asks only for "$timestamp" under a `where` that
    // is the literal true (as given, before the time-range pushdown) asks
    // the nodes for the row times alone: a ranged read without columns to
    // every node, instead of a select (the order-event replay's times).
    bool row_times_when_unfiltered = false;
    // At most this many rows in time order (0: every row), the last ones
    // when `descending`: each node stops at them. The rows returned are
    // then a superset of the table's first (last) `row_limit` rows, in
    // ascending time order all the same.
    std::uint64_t row_limit = 0;
    bool descending = false;

    // Out: the row times, ascending, and one result column per asked column
    // (in the order asked, "$timestamp" a timestamp column of the row times),
    // each with a row per row time. Symbol columns come as their strings;
    // blob and string columns as buffers; an empty value is a null.
    row_times timestamps; // the storage the result columns share
    std::vector<std::shared_ptr<timestamped_column>> results;
    std::uint64_t point_count = 0; // the rows the nodes report having read

    // In, optional: with it the rows go to its result table instead, and
    // `timestamps` and `results` stay empty.
    table_read_cells* cells = nullptr;
};

} // namespace zdr::query
