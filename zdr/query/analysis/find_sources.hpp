// FIND table sources: every FIND(...) element of a statement's table lists
// runs once, while the statement is analysed, and what it found is kept in
// the context (`find_entries`, per side) for the table registration, which
// enters the tables among the entries as the statement's tables. The tables
// a FIND yields are fixed for the rest of the statement.
//
// Each request is copied and its adjacent literal tag parts joined ('a' ||
// 'b' runs as 'ab'). A table source stands for tables, not for one table of
// the statement, so a `$table` part is refused before anything is sent:
// "FIND request with unexpected $table qualifier", 0xc2000042. A failing
// FIND logs "find failed: {}" and ends the step with its code; the sources
// after it (and side 2 after side 1) are not run. A FIND that finds nothing
// adds nothing: the table registration then reports the side without any
// table. The sorted results of a side are merged into its sorted list.
#pragma once

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/find_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;

[[nodiscard]] zdr_error_t resolve_statement_find_sources(cluster_operations& cluster, const ast::table_list& main_part,
                                                         const ast::table_list& joined_part, analysis_context& context);

// One table-source request: joined, checked for `$table`, run; the entries
// sorted.
[[nodiscard]] zdr_error_t run_find_table_source(cluster_operations& cluster, find_request request,
                                                analysis_context& context, find_result& out);

} // namespace zdr::query
