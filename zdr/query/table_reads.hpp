// One read of one table's rows over every node of the ring, as the query
// engine asks it of the cluster through the query port
// (cluster_operations.hpp); the work is done by
// zdr/query/distributed/table_read.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/read_symbol_codes.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

struct bulk_chunk_view;

// Where a read may hand its rows chunk by chunk, as each reply is decoded,
// instead of building result columns: a caller that keeps the rows in a form
// of its own then never holds the decoded replies, the result columns and its
// own copy at the same time.
class table_read_sink {
public:
    // What the chunks hold of one asked column.
    struct column {
        bool timestamp = false;  // "$timestamp": the row times, no values of its own
        std::uint64_t index = 0; // its index in the chunks
        // The table column type: 0 double, 1 blob, 2 int64, 3 timestamp,
        // 4 string, 5 symbol (the chunks hold its codes).
        std::int8_t type = -1;
    };
    // The texts of the codes one symbol column's chunks held, ascending by
    // code; a code the cluster does not know is not there (it reads as a
    // null, as in the result columns).
    using symbol_texts = std::vector<std::pair<std::int64_t, std::string>>;

    virtual ~table_read_sink() = default;
    // Per asked column (table_read::columns' order), before anything is
    // sent; a failure ends the read with its code.
    [[nodiscard]] virtual zdr_error_t start(std::span<const column> columns) = 0;
    // One checked chunk with rows (times ascending, every asked column there
    // in its kind, one value a row) as it lies in the reply's bytes, valid
    // during the call; under the read's lock on the thread that received
    // the reply. A failure ends the read with its code.
    [[nodiscard]] virtual zdr_error_t take(const query::bulk_chunk_view& chunk) = 0;
    // On the calling thread once every reply is in: per asked column, the
    // texts of its symbol codes (empty for other columns).
    [[nodiscard]] virtual zdr_error_t finish(std::span<const symbol_texts> texts) = 0;
    // True: take() is called instead as each reply is checked, on the thread
    // that decoded it and outside the read's lock, so that the chunks of
    // replies received together are taken together (the sink orders and
    // guards what it keeps itself).
    [[nodiscard]] virtual bool takes_concurrently() const noexcept { return false; }
};

// Where a read may write its rows straight as the cells of a result table,
// skipping the result columns: the rows of a plain SELECT of one table's
// columns are already the result's rows.
struct table_read_cells {
    // In: per output column (the result's column order), the position in
    // table_read::columns of the column it shows; a position may repeat.
    // A position of `table_text_source` shows `table_text` in every row
    // (the "$table" column: a chunk's rows all come from the one table).
    static constexpr std::size_t table_text_source = static_cast<std::size_t>(-1);
    std::vector<std::size_t> sources;
    std::string table_text;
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
    // The table's columns as the statement listed them when it was analysed;
    // null: the read asks the table's node for its description. A statement
    // reads what it listed, so that one description serves its analysis and
    // its reads (it must outlive the read).
    const table_columns* described = nullptr;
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
    // The caller expects few rows (a small span of one shard): the calling
    // thread writes the requests and reads the replies itself, as for a
    // small row limit, instead of handing them to the loop threads.
    bool few_rows = false;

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
    // In, optional (not with `cells`): with it the rows go to the sink as
    // the replies are decoded, and `timestamps` and `results` stay empty.
    table_read_sink* sink = nullptr;
    // In, optional: where the texts of the symbol columns are kept. With it
    // each row of a symbol column points at its code's text without owning
    // it (copying or freeing a row touches no count), and the holder keeps
    // one owner per text: it must outlive every column holding those rows.
    std::vector<std::shared_ptr<const void>>* symbol_text_owners = nullptr;
    // In, optional (with symbol_text_owners only): where each symbol column's
    // codes are kept beside its result column, one entry per column.
    std::vector<read_symbol_codes>* symbol_codes = nullptr;
};

} // namespace zdr::query
