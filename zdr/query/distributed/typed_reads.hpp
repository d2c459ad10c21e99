// Table-wide reads over every node: the row times of a table, its shard
// starts, and one column over time ranges into a result column's value store.
// They reach the cluster through the client's public request interface (the
// handle, the table description and the every-node run) and fail as a whole
// when any node fails or answers something that does not decode.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::client {
class handle;
class symbol_cache;
struct ring_snapshot;
} // namespace zdr::client

namespace zdr::query {

// Every row time of the table inside the ranges (ascending, repeats kept),
// from every node. No ranges: 0 with nothing sent.
[[nodiscard]] zdr_error_t fetch_table_timestamps(client::handle& h, std::string_view table,
                                                 std::span<const std::string> columns,
                                                 std::span<const time::time_range> ranges, std::uint64_t caller_value,
                                                 std::vector<zdr::timespec>& out);

// The union of every node's shard starts, ascending.
[[nodiscard]] zdr_error_t fetch_table_shards(client::handle& h, std::string_view table, std::vector<std::int64_t>& out);

// One column over time ranges, into a result column's value store: rows as
// (time, value), record by record as the nodes delivered them (no sorting).
// The column is looked up through the handle's table cache; its type must
// match the read (a string read takes a blob column and the reverse):
// 0xb1000022 otherwise, nothing sent; 0xb1000039 for an unknown column;
// 0xc200001c for an invalid handle. No ranges: 0 and an empty store of the
// read's kind, nothing sent to the nodes.
//
// Stores written:
//   double read   query::double_storage (1)   the doubles
//   int64 read    query::int64_storage (0)    the int64 values
//   string read   query::handle_storage (2)   one new buffer per row, a copy
//                                             of the row's bytes
//   symbol read   query::handle_storage (2)   one new buffer per row with the
//                                             decoded symbol: the null code
//                                             gives an empty buffer, a code
//                                             the cluster does not know its
//                                             decimal text
// A failing read leaves the caller's store as it was, except that a failing
// symbol resolution leaves it an empty handle store.
struct column_read_options {
    const client::ring_snapshot* ring = nullptr; // the nodes to ask; null: the handle's ring now
    std::uint64_t caller_value = 0;              // passed through to the nodes
    std::uint8_t caller_small = 0;
    client::symbol_cache* symbols = nullptr; // symbol reads; null: the handle's cache
};

[[nodiscard]] zdr_error_t read_double_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                                    std::string_view column, std::vector<time::time_range> ranges,
                                                    const column_read_options& options = {});
[[nodiscard]] zdr_error_t read_int64_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                                   std::string_view column, std::vector<time::time_range> ranges,
                                                   const column_read_options& options = {});
[[nodiscard]] zdr_error_t read_string_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                                    std::string_view column, std::vector<time::time_range> ranges,
                                                    const column_read_options& options = {});
[[nodiscard]] zdr_error_t read_symbol_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                                    std::string_view column, std::vector<time::time_range> ranges,
                                                    const column_read_options& options = {});

// A shared buffer holding a copy of the bytes.
[[nodiscard]] std::shared_ptr<zdr::buffer> make_shared_buffer_from_bytes(std::string_view bytes);

} // namespace zdr::query
