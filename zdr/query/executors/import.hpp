// IMPORT: the rows of one CSV, TSV or Parquet file loaded into one existing
// table through the batch push.
//
// execute_import_table, in order:
//   1. the table's description (its lookup's code when there is none)
//   2. the file's reader: CSV and TSV with the statement's delimiter, quote
//      character and header flag (without a header the columns are
//      "$timestamp" and the table's columns by their index), Parquet with
//      its own schema; a reader that cannot open: "Failed to initialize
//      file reader for '{}'." and the reader's text, its code
//   3. the header, when the file has one (0xc2000018):
//        no "$timestamp"                 "Could not find column '$timestamp'."
//        a name not beginning with "$" that the table lacks
//                                        "Could not find column '{}'."
//        names != table columns + 1      "Column count does not match: expected {}, got {}."
//      file columns map to table columns by name; a name the table lacks
//      ("$..." other than $timestamp) takes the table column at its position
//   4. every batch converted into the push's column buffers; cells that do
//      not convert are nulls and problems ("[column {}, row {}] Failed to
//      parse cell '{}'."), rows with another number of fields are left out
//      ("[row {}] Too many cells." / "Not enough cells."), a null
//      $timestamp is a problem ("[column 1, row {}] $timestamp cannot be
//      null."); more problems than MAX_ERRORS (absent: 0) fail the import
//      with 0xc2000018; a reader failure (a corrupt file, an unterminated
//      quote) fails it with the reader's code and its text naming the file
//      and the place
//   5. the rows pushed once the whole file has been read: a file that fails
//      stores nothing
// The problems are reported in the statement's messages whatever the
// outcome; rows left out within MAX_ERRORS add "{} rows of '{}' were left
// out." after them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct prepared_import_table {
    std::string table;
    std::string path;
    ast::file_format_args format;
    std::int32_t deduplication = 0;
    std::int32_t push_mode = 2; // 2 fast, 3 asynchronous
    std::uint64_t max_errors = 0;
};

struct import_frame {
    query_host& host;
    const prepared_import_table* prepared = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_import_table(const import_frame& frame);

} // namespace zdr::query
