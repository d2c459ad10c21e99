// IMPORT: the rows of one CSV, TSV or Parquet file loaded into one existing
// table through the batch push.
//
// Analysis (zdr/query/analysis/import_check.hpp) has listed the table's
// columns, opened the file's reader and checked its header; the executor
// reads the file from its first row:
//   1. the push's columns: $timestamp, then the table's columns by name
//      (symbols pushed as strings); each file column mapped by its name, a
//      name the table lacks ("$..." other than $timestamp) by its position
//   2. every batch of the reader converted into the push's column buffers:
//      cells that do not convert are nulls and problems ("[column {}, row
//      {}] Failed to parse cell '{}'."), rows with another number of fields
//      are left out ("[row {}] Too many cells." / "Not enough cells."), a
//      null $timestamp is a problem ("[column 1, row {}] $timestamp cannot
//      be null."); more problems than MAX_ERRORS (absent: 0) fail the import
//      with 0xc2000018; a reader failure fails it with the reader's code
//      (0xc2000018 for a file that is not what it claims) and its text
//      naming the file, the place and what is wrong
//   3. the rows pushed once the whole file has been read: a file that fails
//      stores nothing ("The import stopped at row {} of '{}': 0 rows before
//      it were stored.")
// The problems are reported in the statement's messages whatever the
// outcome; rows left out within MAX_ERRORS add "{} rows of '{}' were left
// out." after them.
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
