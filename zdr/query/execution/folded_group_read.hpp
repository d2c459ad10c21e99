// A client GROUP BY folded while the rows arrive.
//
// For a statement whose groups are time buckets of one table's rows and
// whose aggregations read nothing but each group's own rows, every reply
// chunk is grouped on the thread that decoded it, outside the read's lock:
// its rows laid out, the aggregations' operands evaluated over them and
// folded into the chunk's groups (grouping::grouped_column, the same folds
// the GROUP BY stage runs over the whole table). Once every reply is in, the
// chunks are put in time order and their groups listed in bucket order.
//
// The result is the one the GROUP BY stage gives over the rows read, bit
// for bit: a group whose rows all lie in one chunk was folded over the same
// rows in the same order. A bucket that spans chunks (its rows end one
// chunk and start the next) is folded again over its rows of every chunk,
// in time order, on the calling thread; the chunks keep the rows of their
// first and last buckets until then. Chunks whose rows interleave (one
// shard from two nodes), a chunk whose fold failed, or groups that do not
// line up send the statement the usual way instead: the rows are read again
// and the stages group them (the same result and the same errors).
#pragma once

#include "zdr/query/execution/select_run.hpp"
#include "zdr/query/table_reads.hpp"

namespace zdr::query {

// What the read did with the statement's rows.
enum class folded_read {
    // Not a statement this read folds: nothing was read.
    not_folded,
    // The grouped columns are in the map and run.grouped_by_read is set.
    grouped,
    // The rows are in the map as the table's bare columns (a port that gave
    // result columns, or no rows): the GROUP BY stage groups them.
    rows,
};

// Whether the statement's client GROUP BY can be folded chunk by chunk:
// one table, time buckets alone, no condition or restriction left for the
// client, UTC, and every select item built of columns, literals,
// arithmetic and aggregations of such operands.
[[nodiscard]] bool folds_while_reading(const select_run& run);

// The read of `read` (prepared for the one table of the plan) with its
// groups folded as the replies arrive; `code` the read's outcome when it is
// not `not_folded`.
[[nodiscard]] folded_read read_folding_groups(select_run& run, table_read& read, zdr_error_t& code);

// group_by_stage.cpp: the rows of one table in the map grouped as the GROUP
// BY stage groups them, every store folded on the calling thread (no jobs:
// it may be a reply thread).
[[nodiscard]] zdr_error_t group_table_rows(select_run& run, const select_table_read& read);

} // namespace zdr::query
