// The IMPORT statement checks made before anything is read, in order, the
// first failing one appending its message:
//   an empty table name                 0xc2000018, no message
//   push mode TRANSACTIONAL             "Transactional IMPORT push mode is not supported. Use FAST or ASYNC instead."
//   push mode TRUNCATE                  "Truncate IMPORT push mode is not supported. Use FAST or ASYNC instead."
//                                       (both 0xc2000018)
//   not exactly one URI                 "Expected exactly one URI."            0xf3000011
//   the file missing                    "File '{}' does not exist."            0xc2000018
// The file's header is checked against the table's columns when the
// executor has opened its reader (zdr/query/executors/import.hpp).
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_import_statement(const ast::parsed_import_table& statement,
                                                 std::vector<std::string>& messages);

} // namespace zdr::query
