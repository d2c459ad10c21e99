// IMPORT: the rows of one CSV, TSV or Parquet file loaded into one existing
// table through the batch push, shard by shard as the file is read.
//
// Analysis (zdr/query/analysis/import_check.hpp) has listed the table's
// columns, opened the file's reader and checked its header; the executor
// reads the file from its first row:
//   1. the push's columns: $timestamp, then the table's columns by name
//      (symbols pushed as strings); each file column mapped by its name, a
//      name the table lacks ("$..." other than $timestamp) by its position
//   2. every batch of the reader (a Parquet row group, or the rows of one
//      block of a text file) converted into the push's column buffers:
//      cells that do not convert are nulls and problems ("[column {}, row
//      {}] Failed to parse cell '{}'."), rows with another number of fields
//      are left out ("[row {}] Too many cells." / "Not enough cells."), a
//      null $timestamp is a problem ("[column 1, row {}] $timestamp cannot
//      be null."); more problems than MAX_ERRORS (absent: 0) fail the import
//      with 0xc2000018; a reader failure fails it with the reader's code
//      (0xc2000018 for a file that is not what it claims) and its text
//      naming the file, the place and what is wrong
//   3. the buffered rows pushed once their times reach the end of the
//      current shard window of the table, or once they number
//      import_push_rows; the rest at the end of the file. The nodes store
//      a push's rows while the next ones are read and converted; its
//      outcome is waited for before the next push (or the end), and when it
//      failed, what was found in the rows read meanwhile is forgotten: the
//      import stops at that push as if it had waited
// A text file's reader runs a block ahead on a thread of its own
// (zdr/files/import_read_ahead.hpp): the next block is read and split
// while this one is converted and pushed.
// Memory: the buffered rows (fewer than import_push_rows plus one batch)
// and the batches their texts point into, whatever the file's size; so at
// most about 2^20 rows plus one Parquet row group (or two 10 MiB text
// blocks, one read ahead).
//
// A failure after the reading began leaves the rows pushed before it
// stored (pushes are not undone) and says so: "The import stopped at row {}
// of '{}': {} rows before it were stored." with the first row not stored;
// a failed push adds "; the push of rows {} to {} failed and may have
// stored some of them". The problems are reported in the statement's
// messages whatever the outcome; rows left out within MAX_ERRORS add "{}
// rows of '{}' were left out." after them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zdr/files/import_reader.hpp"
#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/query/table_listing.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The most rows held for one push (with the batch being read, about 130 MB
// at the peak for four columns of numbers and short texts; the block of a
// text file read ahead adds about 35 MB).
inline constexpr std::uint64_t import_push_rows = std::uint64_t{1} << 20;

struct prepared_import_table {
    std::string table;
    std::string path;
    ast::file_format_args format;
    std::int32_t deduplication = 0;
    std::int32_t push_mode = 2; // 2 fast, 3 asynchronous
    std::uint64_t max_errors = 0;
    // The table's columns and shard size, as analysis listed them.
    table_columns columns;
    // The file's reader, opened by analysis, at the first row.
    std::shared_ptr<files::import_reader> reader;
};

struct import_frame {
    query_host& host;
    const prepared_import_table* prepared = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_import_table(const import_frame& frame);

} // namespace zdr::query
