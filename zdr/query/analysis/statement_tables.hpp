// The tables of a SELECT: registration of the names its FROM and JOIN parts
// and its sub-selects write, then their column lists and the time span the
// cluster holds of each, asked through the query port.
//
// Registration asks nothing of the cluster: a table named in the statement
// is entered as written, and a missing one shows when its columns are
// listed. Each table is entered once, with the parts it occurs in (1 FROM,
// 2 JOIN, 4 a sub-select of the select list or of a condition) and the
// alias the statement's qualifiers use for it (its own name without AS).
//
// Messages:
//   "Expected a table name instead of qualified column: {}. Please quote
//    table names containing dots."                           0xc2000042
//   "Could not find any table."                              0xb1000008
//   "Could not find any table for the right part of the join."
// The tables that FIND sources found (the context's `find_entries`, filled
// before) are entered as named tables of their part; AS_TABLES sources are
// not tables here.
#pragma once

#include <list>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;
struct table_column_listing;

// Registers the tables of both parts and, when `select_list` is given, the
// tables of its sub-selects. With `missing_tables_accepted` a part that
// yields no table is no failure.
[[nodiscard]] zdr_error_t resolve_join_tables(const ast::table_list& main_part, const ast::table_list& joined_part,
                                              const std::list<client_function>* select_list,
                                              bool missing_tables_accepted, analysis_context& context);

// Enters table `name` of part `part` (under `alias`, or its own name when
// none is given); a table already registered keeps its alias and gains the
// part.
void register_table(analysis_context& context, const std::string& name, const std::string& alias, std::uint32_t part);

// A table named in a table list: a qualified name is refused ("Expected a
// table name instead of qualified column: ...").
[[nodiscard]] zdr_error_t check_table_name(const named_identifier& named, analysis_context& context);

// Registers the tables the sub-selects of a condition read.
void register_condition_sub_select_tables(const conditional_expression& condition, analysis_context& context);

// The port's listing of `listing`'s tables; its messages join the context's,
// and a failed listing that gave none adds "Could not list table columns.".
[[nodiscard]] zdr_error_t run_table_column_listing(cluster_operations& cluster, table_column_listing& listing,
                                                   analysis_context& context);

// Fills the column lists of every registered table; the listing's messages
// join the context's, and a failed listing fails with its code.
[[nodiscard]] zdr_error_t list_statement_table_columns(cluster_operations& cluster, analysis_context& context);

// Asks what the cluster holds of every table into `table_ranges`. A failure
// is only logged: the statement runs without the estimate.
[[nodiscard]] zdr_error_t estimate_statement_table_ranges(cluster_operations& cluster, analysis_context& context);

} // namespace zdr::query
