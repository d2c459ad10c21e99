// AS_TABLES(FIND(...)) sources of the FROM part: each request runs once (two
// requests equal after their tag parts are joined run once), the values of
// the single-value entries it found are read in one batch per node, and
// they are laid out as the table of as_tables_data.hpp, which the context
// keeps; the pseudo-table "$as_tables" is entered among the statement's
// tables with the columns found (an int64 column as int64, a double as
// double, a string as string, a blob as blob, a timestamp as timestamp),
// "$key" among them.
//
// Refused, with a message for the user:
//   a found entry of a kind that holds no one value (a tag, ...), tables
//   aside                "entry '{}' is of unsupported type '{}'"      0xb1000022
//   two kinds under one column name
//                        "entry '{}' of type '{}' is incompatible with previous
//                         elements of column '{}' (of type '{}')"      0xb1000022
//   "$timestamp" of another kind
//                        "$timestamp column in AS_TABLES(...) query should be of
//                         type 'timestamp'"                            0xb1000022
//   AS_TABLES in the right part of a join
//                        "AS_TABLES(...) in the right part of a join is not
//                         supported yet."                              0xf3000011
// Rows: the keys in the order met (entries sorted by name); a column that
// has no value for a key holds its null there. Several requests stack their
// rows one after the other.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;

[[nodiscard]] zdr_error_t resolve_as_tables_sources(cluster_operations& cluster, const ast::table_list& main_part,
                                                    const ast::table_list& joined_part, analysis_context& context);

} // namespace zdr::query
