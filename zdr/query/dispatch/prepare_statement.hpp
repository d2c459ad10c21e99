// Preparation steps: between a statement's analysis and its executor, each
// kind turns the parsed statement and its analysis into the record its
// executor reads. A step returns 0 when the record is complete; a failing
// step leaves it partly filled (the dispatcher destroys it) and its messages
// in the analysis context's messages.
//
// prepare_create_table
//   - IF NOT EXISTS, the table's named id, SHARD_SIZE (milliseconds), the TTL
//     (milliseconds) and the named ids of WITH TAGS, in order;
//   - no column at all: 0xc2000018, no message;
//   - a column named $timestamp sets the has-timestamp flag and keeps kind
//     flags 1; without one the table is not time-indexed: kind flags 4 and
//     the unbounded shard size, whatever SHARD_SIZE said;
//   - the column definitions are checked and converted (reserved names,
//     $timestamp of type TIMESTAMP and unique, symbol tables), their
//     failure returned with its message.
//
// prepare_create_table_from_select: the same header fields and a view of
// the statement's SELECT, which must be present (0xc2000018 otherwise).
#pragma once

#include <chrono>
#include <cstdint>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/executors/create_table.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t prepare_create_table(prepared_create_table& out, const ast::parsed_create_table& statement,
                                               analysis_context& context);

[[nodiscard]] zdr_error_t prepare_create_table_from_select(prepared_create_table_from_select& out,
                                                           const ast::parsed_create_table& statement);

// prepare_create_aggregated_table: IF NOT EXISTS, the named ids of the
// table and its tags, the TTL (milliseconds), the declared columns checked
// as CREATE TABLE's, and the definition: SAMPLE_SIZE, WATERMARK, the
// window's size and hop, the positions of the PARTITION BY columns, and per
// selected column its aggregation (21 for a column kept as it is) of the
// source column, filling the declared column of its output name (its own
// name without one).
[[nodiscard]] zdr_error_t prepare_create_aggregated_table(prepared_create_aggregated_table& out,
                                                          const ast::parsed_create_aggregated_table& statement,
                                                          analysis_context& context);

// A TTL in milliseconds; saturates at the int64 limits.
[[nodiscard]] std::int64_t ttl_milliseconds(std::chrono::seconds ttl) noexcept;

} // namespace zdr::query
