// The bulk reader: streams the rows of one or more time-series tables out of
// the ring, restricted to time ranges and a column selection, in batches of
// a caller-chosen number of rows (COPY reads its table through it).
//
// Create checks, in order (argument errors thrown as zdr::api_exception,
// 0xc2000018 unless said otherwise):
//   every table name present           "Empty table name"
//   column names present and distinct  "Empty column name at
//   tables['{}'].columns[{}]",
//                                      "Using the same column name twice at
//                                      tables['{}'].columns[{}]"
//   the first table's description read (codes returned), every named column
//   found there ("The column name not found at tables['{}'].columns[{}]",
//   the lookup's code); "$table" and "$timestamp" are the pseudo-columns
//   every table's description equal to the first one's:
//                                      "table [{}] ('{}') metadata is different
//                                      (next_index|shard_size|ttl|columns|aggregated)"
//   ranges: none is the whole time line [1970, 5000); null with a count
//   "Got NULL ranges with size > 0"; begin after end "The ranges array is
//   not valid at tables['{}'].ranges"; out of order (by begin, then end)
//   "The ranges array sort order is not valid at tables['{}'].ranges".
// A table whose description has no shard size names no bucket: refused
// with 0xc2000018 "table '{}' has no shard size".
//
// Reads: each table's ranges are cut at the bounds of its existing shards
// (the shard list of the ring: a table without shards is not asked at all;
// when the list cannot be read, "could not estimate the table range,
// performance might suffer: {}" and the cuts fall at every multiple of the
// shard size, the list's error returned past 10,000,000 pieces); the sub-ranges
// that end inside one shard form one ranged read (request 154) to the node
// owning that shard's bucket. A round sends its requests in waves of at most
// the handle's chunk size, one message per node in each, every wave awaited
// before the next; the first table's first round runs at creation. Fetch reads
// ahead until enough rows are buffered (sizing its rounds by the rows per
// request seen so far), then hands out the next rows as a content.
//
// Content: row_count rows, their times, and one value array per column in
// the layout the batch push takes (zdr_exp_batch_push_column_t): double
// (NaN null), blob and string (pointer and length, null pointer for null
// and for an empty value), int64 (INT64_MIN null), timestamp (both fields
// INT64_MIN null). Symbol columns come as strings pointing into the
// reader's symbol maps (valid while the reader lives); "$table" is the
// row's table name, "$timestamp" the row's time. Columns named: exactly
// those, in the caller's order; none named: "$table", then every column of
// the table. Rows: tables in the caller's order, inside a table by shard
// start, inside a shard as the node sent them.
//
// Ownership: the reader ("bulk reader") and every content ("bulk reader
// content", with its value arrays under the content's address) are tracked
// by the handle's objects tracker and released through it. Fetch returns
// 0xb0000030 with a null content when no row is left, and again after that.
//
// Node replies are outside input: a failing carrier reply fails the round
// with its code, a reply that does not decode fails it with serialization
// error 2 or 3 ("could not deserialize entry: {}"); the rows already
// buffered stay, the failed round's sub-ranges are not asked again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zdr/client/metadata/table_info.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {
class handle;
namespace routing {
struct grouping_record;
}
} // namespace zdr::client

namespace zdr::query {

struct bulk_read_table {
    const char* name = nullptr;
    const time::time_range* ranges = nullptr;
    std::uint64_t range_count = 0; // 0: the whole time line
};

inline constexpr std::int64_t bulk_timestamp_index = -1;
inline constexpr std::int64_t bulk_table_index = -3;

struct bulk_reader_column {
    std::string name;
    std::int8_t type = -1; // zdr::kernel::column_type
    std::int64_t index = 0;
    std::optional<std::string> symbol_table;
};

struct bulk_reader_content {
    std::uint64_t row_count = 0;
    std::uint64_t column_count = 0;
    const zdr::timespec* timestamps = nullptr;
    const zdr_exp_batch_push_column_t* columns = nullptr;
};

// [1970-01-01, 5000-01-01): the ranges of a table given none.
inline constexpr time::time_range bulk_default_range{{0, 0}, {95617584000, 0}};

// One range cut at shard bounds: at the listed shard starts (ms, ascending)
// when there are any, else at every multiple of the shard size (floored, as
// the push names shards). Unsharded: the range whole. Empty: no piece.
[[nodiscard]] std::vector<time::time_range> cut_at_shards(const time::time_range& range, std::uint64_t shard_size_ms,
                                                          std::span<const std::int64_t> shard_starts);
// The sub-ranges from `next` on that form one request: the first and each
// following one ending (in ms) less than a shard size after the first one's
// shard start. Returns the index past the last one taken.
[[nodiscard]] std::size_t take_request_ranges(std::span<const time::time_range> sub_ranges, std::size_t next,
                                              std::uint64_t shard_size_ms);

// The ranged-read request (154) of one table to every node of the ring, all
// pointing at one encoded payload.
[[nodiscard]] zdr_error_t add_bulk_read_requests(client::routing::grouping_record& record,
                                                 const bulk_ranges_read& request, std::uint64_t shard_size_ms);

class bulk_reader_table_state;
struct bulk_fetch_state;
struct bulk_ahead_round;

class bulk_reader {
public:
    static constexpr std::uint32_t live_magic = 0x0b141337;
    static constexpr std::uint32_t dead_magic = 0xdeadbeef;

    bulk_reader(const bulk_reader&) = delete;
    bulk_reader& operator=(const bulk_reader&) = delete;
    ~bulk_reader();

    [[nodiscard]] std::uint32_t magic() const noexcept { return magic_; }
    [[nodiscard]] client::handle& client() const noexcept { return *handle_; }

    [[nodiscard]] zdr_error_t fetch(bulk_reader_content** content, std::uint64_t row_count);
    // Reads ahead until `row_count` rows (0: every row) are buffered from the
    // current table on, or the tables are exhausted; 0xb0000030 when no
    // further row could be read.
    [[nodiscard]] zdr_error_t prefetch(std::uint64_t row_count);
    // The rows buffered and not handed out, from the current table on.
    [[nodiscard]] std::uint64_t available_rows();

    // The columns of a content, in order (what fetch hands out).
    [[nodiscard]] std::vector<bulk_reader_column> content_columns() const;
    // The columns of a columnar (Arrow) batch: the output columns when
    // columns were named, else "$table", "$timestamp" and every column.
    [[nodiscard]] std::vector<bulk_reader_column> batch_columns() const;

    // Builds the next `row_count` rows (0: all buffered) with the given
    // columns into an untracked content; 0xb0000030 when none is buffered.
    // The deleter frees everything the content points to.
    struct owned_content;
    [[nodiscard]] static const bulk_reader_content* record_of(const owned_content& c) noexcept;
    [[nodiscard]] zdr_error_t take_rows(const std::vector<bulk_reader_column>& columns, std::uint64_t row_count,
                                        std::unique_ptr<owned_content, void (*)(owned_content*)>& out);

    friend zdr_error_t bulk_reader_create(client::handle& h, std::span<const char* const> columns,
                                          std::span<const bulk_read_table> tables, bulk_reader** out, bool read_ahead);

private:
    explicit bulk_reader(client::handle& h);
    [[nodiscard]] zdr_error_t init(std::span<const char* const> columns, std::span<const bulk_read_table> tables);
    [[nodiscard]] zdr_error_t resolve_columns(std::span<const char* const> columns, const char* first_table);
    [[nodiscard]] zdr_error_t read_round(std::size_t table, std::uint64_t request_count, std::uint64_t* requests);
    void start_ahead_round(std::uint64_t row_count);
    // Collects the round in flight into its table; `rows` its rows.
    [[nodiscard]] zdr_error_t finish_ahead_round(std::size_t& table, std::uint64_t& rows);

    std::uint32_t magic_ = live_magic;
    client::handle* handle_ = nullptr;
    client::columns_result reference_;
    std::vector<bulk_reader_column> requested_;
    std::vector<bulk_reader_column> output_;
    bool columns_named_ = false;
    std::vector<std::unique_ptr<bulk_reader_table_state>> tables_;
    std::size_t current_ = 0;
    std::unique_ptr<bulk_fetch_state> shared_;
    std::unique_ptr<bulk_ahead_round> ahead_; // the round in flight, if any
    bool read_ahead_ = false;
    std::uint64_t ahead_requests_ = 0; // the requests and rows of every round so far
    std::uint64_t ahead_rows_ = 0;
};

// Argument errors thrown as zdr::api_exception; cluster errors returned.
// On success *out holds the reader, tracked by the handle.
//
// With `read_ahead`, for a caller that reads to the end (COPY), the first
// round at creation asks one request, and a fetch that leaves fewer than
// eight of its own row counts buffered sends the next round of the table
// its next fetches read before it returns (one wave of about two of its
// row counts by the rows per request so far, at most the chunk size; on a
// ring of several nodes)
// and leaves it to the loop threads: the caller works on its rows while
// the nodes answer. That round is collected (within the request time-out,
// its failure reported) by the first fetch that needs more rows than
// those buffered before it; the reader's end abandons it.
[[nodiscard]] zdr_error_t bulk_reader_create(client::handle& h, std::span<const char* const> columns,
                                             std::span<const bulk_read_table> tables, bulk_reader** out,
                                             bool read_ahead = false);
// Null or released reader: 0xc2000018.
[[nodiscard]] zdr_error_t bulk_reader_fetch(bulk_reader* reader, bulk_reader_content** content,
                                            std::uint64_t row_count);

} // namespace zdr::query
