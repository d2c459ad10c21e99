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
#include <vector>

#include "zdr/client/push/fan_out.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

using push_tables = std::span<const zdr_exp_batch_push_table_t>;

// The largest row timestamp a push accepts: one nanosecond before the
// largest signed 64-bit count of nanoseconds.
inline constexpr std::int64_t max_push_seconds = 9223372036;
inline constexpr std::int64_t max_push_nanoseconds = 854775806;

// ---- row values ------------------------------------------------------------
// What decides whether one row value is pushable. A single refused value makes
// the push refuse its whole batch, so a caller that gathers rows over time
// (the feed handler) runs the same tests on each row before appending it.

enum class value_fault : std::uint8_t {
    none,
    negative_timestamp,    // tv_sec or tv_nsec below 0 (before 1970-01-01)
    nanoseconds_too_large, // tv_nsec of 1 billion or more
    timestamp_too_late,    // beyond max_push_seconds / max_push_nanoseconds (2262-04-11)
    invalid_utf8,          // a text that is not strict UTF-8
    nul_in_symbol,         // a NUL character in a text bound for a symbol column
    cell_nanoseconds,      // a timestamp cell's tv_nsec outside 0..999,999,999
};

// A row's time ($timestamp).
[[nodiscard]] value_fault timestamp_fault(const zdr_timespec_t& t) noexcept;
// A cell of a timestamp column: any seconds, nanoseconds in 0..999,999,999,
// or the null timestamp (both fields the smallest int64).
[[nodiscard]] value_fault timestamp_cell_fault(const zdr_timespec_t& t) noexcept;
// A text of a string column; `symbol` when the column maps texts to symbols,
// whose names cannot hold a NUL character.
[[nodiscard]] value_fault text_fault(std::string_view text, bool symbol) noexcept;
// A short English description of the fault ("" for none).
[[nodiscard]] std::string_view fault_text(value_fault fault) noexcept;

// ---- the batch ---------------------------------------------------------------

// "Unknown batch push mode ({})": a mode other than 0 to 3.
void check_push_mode(const zdr_exp_batch_options_t& options);
// "Invalid combination of push flags provided ({})": bits beyond 0 and 1.
void check_push_flags(const zdr_exp_batch_options_t& options);
// No faulty row found.
inline constexpr std::uint64_t no_faulty_row = ~std::uint64_t{0};

// One column of table `table_index` with `row_count` rows, whose rows were
// read beforehand: `faulty_row` is the first row of a string column whose
// text is not UTF-8, or of a timestamp column whose cell has nanoseconds
// outside 0..999,999,999 (no_faulty_row for none).
void check_batch_column(const zdr_exp_batch_push_column_t& column, std::uint64_t table_index,
                        std::uint64_t column_index, std::uint64_t row_count, std::uint64_t faulty_row);
// One table: name, columns pointer, timestamps, columns (each name once in
// the table: a column named twice would have one value stored over the
// other), duplicate table name (`seen` collects the names), options and
// creation. Table and column names
// get the checks of every other entry name (check_alias, 1024 bytes): null or
// empty (0xc2000018), longer than the limit (0xc2000035, never cut), not
// UTF-8 (0xc2000018), starting with ".." (0xc200001d); the messages name the
// element ("Got empty tables[0].data.columns[1].name").
// The rows of long tables are read on `workers` too (the same row is
// refused). Returns whether the table's rows are in timestamp order (as
// rows_in_order of sorted_batch.hpp finds it), seen in the same pass.
bool check_batch_table(const zdr_exp_batch_push_table_t& table, std::uint64_t table_index,
                       std::unordered_set<std::string_view>& seen, worker_threads workers = {});
// `in_order`, when given, receives each table's order.
void check_batch_tables(push_tables tables, worker_threads workers = {}, std::vector<bool>* in_order = nullptr);
// Truncate mode: the ranges' pointer and order.
void check_truncate_ranges(push_tables tables);

// The checks in their order: mode, flags, then (with at least one table)
// the tables, the truncate ranges in the truncate mode and the refusal of
// the asynchronous client push in the transactional mode. Returns false for
// a batch of zero tables (nothing to push).
bool validate_batch(const zdr_exp_batch_options_t& options, push_tables tables, worker_threads workers = {},
                    std::vector<bool>* in_order = nullptr);

} // namespace zdr::client
