// Validation of a batch push before anything is asked of the cluster.
//
// Every check throws zdr::api_exception (0xc2000018, level 4) with a message
// that names the offending element by its C path ("Null pointer at
// tables[0].data.columns[2].name"); the first failure ends the push. The
// caller's records are only read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "zdr/zdr_api.h"

namespace zdr::client {

using push_tables = std::span<const zdr_exp_batch_push_table_t>;

// The largest row timestamp a push accepts: one nanosecond before the
// largest signed 64-bit count of nanoseconds.
inline constexpr std::int64_t max_push_seconds = 9223372036;
inline constexpr std::int64_t max_push_nanoseconds = 854775806;

// "Unknown batch push mode ({})": a mode other than 0 to 3.
void check_push_mode(const zdr_exp_batch_options_t& options);
// "Invalid combination of push flags provided ({})": bits beyond 0 and 1.
void check_push_flags(const zdr_exp_batch_options_t& options);
// One column of table `table_index` with `row_count` rows.
void check_batch_column(const zdr_exp_batch_push_column_t& column, std::uint64_t table_index,
                        std::uint64_t column_index, std::uint64_t row_count);
// One table: name, columns pointer, timestamps, columns, duplicate name
// (`seen` collects the names), options and creation.
void check_batch_table(const zdr_exp_batch_push_table_t& table, std::uint64_t table_index,
                       std::unordered_set<std::string_view>& seen);
void check_batch_tables(push_tables tables);
// Truncate mode: the ranges' pointer and order.
void check_truncate_ranges(push_tables tables);

// The checks in their order: mode, flags, then (with at least one table)
// the tables, the truncate ranges in the truncate mode and the refusal of
// the asynchronous client push in the transactional mode. Returns false for
// a batch of zero tables (nothing to push).
bool validate_batch(const zdr_exp_batch_options_t& options, push_tables tables);

} // namespace zdr::client
