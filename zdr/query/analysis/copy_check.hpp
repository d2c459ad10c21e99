// The COPY statement check: COPY writes a plain selection of stored columns
// of one table, so everything else in its SELECT is refused before anything
// is read. Checks in order, the first failing one appending its message:
//   not exactly one FROM source   "COPY supports exactly one source table."    0xc2000042
//   the source not a table name   "COPY requires a table name as source."      0xc2000042
//   a JOIN                        "COPY does not support JOIN clauses."        0xf3000011
//   GROUP BY                      "COPY does not support GROUP BY clause."     0xf3000011
//   INTERPOLATE                   "COPY does not support interpolation."       0xf3000011
//   PIVOT                         "COPY does not support PIVOT clause."        0xf3000011
//   ORDER BY                      "COPY does not support ORDER BY clause."     0xf3000011
//   PREWHERE, WHERE, HAVING       "COPY does not support {PREWHERE|WHERE|HAVING} clause."
//                                 (anything but the literal TRUE)              0xf3000011
//   RESTRICT TO                   "COPY does not support RESTRICT TO clause."  0xf3000011
//   per select-list entry, in written order (0xf3000011):
//     not a plain column          "COPY supports only direct column (see '{}')." (the expression as text)
//     a reserved column other than $timestamp and $table
//                                 "COPY cannot select reserved column '{}'."
//     a qualified column          "COPY cannot select qualified column '{}'."
//     *                           "COPY cannot select *"
//   OVERWRITE set false           "Appending to existing file is not yet supported." 0xf3000011
#pragma once

#include <string>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_copy_statement(const ast::parsed_copy_select& statement,
                                               std::vector<std::string>& messages);

} // namespace zdr::query
