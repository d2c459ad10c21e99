// COPY: the rows of one table written to a file on the client's file system
// as CSV, TSV or Parquet.
//
// execute_copy_select, in order:
//   1. OVERWRITE false                       0xf3000011, nothing touched
//   2. the missing directories of the output path's parent are created (a
//      failure: the file system's error, local origin)
//   3. a bulk read of the table over the statement's time ranges and its
//      columns, in the select list's order; its argument errors arrive as
//      zdr::api_exception (the executor barrier reports them), its cluster
//      errors are returned
//   4. batches of at most 100000 rows handed to the text writer (CSV, TSV)
//      or the Parquet writer (PARQUET), which write beside the target and
//      rename over it when complete: a failure never leaves a partial file
//      at the path. A target that is a directory, a FIFO or a device is
//      refused (0xe3000002, the writer's message).
// No row at all: success; CSV and TSV leave an empty file (zero bytes, no
// header line) at the path, PARQUET a Parquet file with the COPY columns and
// no row group (the table's description gives their types). A failed read
// of a later batch fails the statement and leaves the target as it was.
//
// Parquet columns: the COPY columns in their order and with their names;
// $timestamp and $table required, the others optional; the handle's codec
// and level apply to every column; row groups of at most 1,048,576 rows,
// whatever the batches.
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

// The most rows one batch of the bulk read holds.
inline constexpr std::uint64_t copy_batch_rows = 100'000;

struct prepared_copy_select {
    std::string table;
    std::vector<std::string> columns;
    std::vector<zdr_time_range_t> ranges; // none: the whole table
    bool no_rows = false;                 // the time ranges leave nothing to read
    std::string output_path;
    ast::file_format_args format;
    bool overwrite = true;
};

struct copy_frame {
    query_host& host;
    const prepared_copy_select* prepared = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_copy_select(const copy_frame& frame);

// Creates the missing directories of the path's parent; 0 when there are
// none to create.
[[nodiscard]] zdr_error_t ensure_parent_directory(const std::string& path);

} // namespace zdr::query
