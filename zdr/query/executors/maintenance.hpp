// REPAIR TABLE, TRIM TABLE, ANALYZE and SHOW DISK_USAGE: prepared records
// and executors. Each asks every node about the statement's tables (in name
// order) and returns one group of rows per table, "$table" first:
//
//   REPAIR TABLE     "count" (c1 + c4), "error count" (c2 + c5 + c6), the
//                    six counts summed over the nodes; count columns
//   TRIM TABLE       "count", "bytes" of the first node whose reply was read
//                    (not a sum); count columns. Tables that are not indexed
//                    by time (kind without bit 0 or 1): 0xf3000011, nothing
//                    sent
//   ANALYZE          per broken shard "shard offset" (timestamp) and "error
//                    count" (int64), the first non-empty list read; a table
//                    without broken shards adds no rows. Only '*' runs: a
//                    column list is refused with "Only 'ANALYZE * FROM ...'
//                    is currently implemented." (0xf3000011); tables as for
//                    TRIM
//   SHOW DISK_USAGE  "disk_usage" (int64): the entry's bytes, plus every
//                    node's bytes for a time series
//
// Without the cluster's maintenance operations the statements are refused
// as not supported.
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/query/maintenance_operations.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct prepared_table_maintenance {
    std::vector<maintained_table> tables; // ascending name
    std::vector<time::time_range> ranges; // the default range when none was given
    std::uint16_t mode = 0;               // REPAIR TABLE: 1 INDEX
    bool all_columns = true;              // ANALYZE: '*'
};

struct prepared_disk_usage {
    std::vector<named_id> tables; // ascending name
};

template <typename Prepared>
struct maintenance_frame {
    query_host& host;
    const Prepared* prepared = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_repair_table(const maintenance_frame<prepared_table_maintenance>& frame);
[[nodiscard]] zdr_error_t execute_trim(const maintenance_frame<prepared_table_maintenance>& frame);
[[nodiscard]] zdr_error_t execute_analyze(const maintenance_frame<prepared_table_maintenance>& frame);
[[nodiscard]] zdr_error_t execute_show_disk_usage(const maintenance_frame<prepared_disk_usage>& frame);

// The time point of a shard offset in milliseconds: -2500 is 2.5 seconds
// before 1970, (-3 s, 500000000 ns), never a negative nanosecond count.
[[nodiscard]] zdr::timespec shard_offset_time(std::int64_t offset_ms) noexcept;

} // namespace zdr::query
