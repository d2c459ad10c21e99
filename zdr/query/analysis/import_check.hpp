// The analysis of IMPORT, after the statement's transaction, in order; the
// first failing step ends it with its code and message:
//
//   target table     the statement's table entered in the context's tables
//                    as written (no FIND, no alias); an empty name is
//                    0xc2000018 without a message
//   column listing   the table's columns (a missing table fails here, with
//                    the listing's messages)
//   push mode        TRANSACTIONAL  "Transactional IMPORT push mode is not
//                                    supported. Use FAST or ASYNC instead."
//                    TRUNCATE       "Truncate IMPORT push mode is not
//                                    supported. Use FAST or ASYNC instead."
//                                   (both 0xc2000018)
//   file source      not exactly one table   "Expected exactly one table."  0xf3000011
//                    a general table         0xf3000011, no message (it keeps
//                                            no row times to write by)
//                    not exactly one URI     "Expected exactly one URI."    0xf3000011
//                    the file missing        "File '{}' does not exist."    0xc2000018
//                    the reader cannot open  "Failed to initialize file reader for
//                                            '{}'." and the reader's text, its code
//                    the header (a CSV file with its header flag, every
//                    Parquet file) against the table's columns, 0xc2000018:
//                      no "$timestamp"       "Could not find column '$timestamp'."
//                      a name not beginning with "$" that the table lacks
//                                            "Could not find column '{}'."
//                      names != columns + 1  "Column count does not match: expected {}, got {}."
//
// The reader stays open in the context (import_reader) for the executor,
// which reads the file from its first row; nothing of the file's rows is
// read before the executor runs.
#pragma once

#include <span>
#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t add_import_target(const ast::parsed_import_table& statement, analysis_context& context);
[[nodiscard]] zdr_error_t check_import_push_mode(const ast::parsed_import_table& statement, analysis_context& context);
[[nodiscard]] zdr_error_t check_import_source(const ast::parsed_import_table& statement, analysis_context& context);
// The file's column names against the table's declared columns.
[[nodiscard]] zdr_error_t check_import_header(std::span<const std::string> names, const statement_table& table,
                                              analysis_context& context);

} // namespace zdr::query
