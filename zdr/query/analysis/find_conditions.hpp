// FIND(...) inside a condition stands for the values of the entries it
// finds: the blob, integer, double, timestamp and string entries that match
// the request (entries of other kinds, tables among them, are passed over).
// After the condition slots are placed and folded, every FIND node of the
// slots runs once (a node reached from two slots once) and is replaced in
// place by an ordered set of those values, read in one batch per node:
//   blob, string entries   a set of strings (bytewise order)
//   integer entries        a set of int64
//   double entries         a set of doubles, NaN values first
//   timestamp entries      a set of time points
//   nothing of these       an empty set of doubles
// Entries of two of these kinds (a blob and a string too) are refused with
// "Got incompatible types in FIND request '{}'." and 0xb1000022; a failed
// read of one entry ends the step with its code; a failed FIND logs "find
// failed: {}" and ends it with its code.
//
// A FIND whose tag names spell `$table` is run once for the statement's
// tables: each table gets the set of the entries found with `$table` read
// as its name (none found: an empty set of doubles), kept in its
// `find_values` under the node's address, and the node itself becomes the
// set of every entry found for any table. A table's rows are tested, by the
// nodes and by the client, against the condition with its own sets
// (with_find_values). Only `where` is tested that way: such a FIND reached
// from another slot only (HAVING, PREWHERE, the condition of an ASOF JOIN)
// is refused with "FIND requests whose tag names use $table are not
// supported in {}, only in WHERE." and 0xf3000011.
#pragma once

#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;

// Appends the FIND nodes of a condition tree, depth first.
void collect_find_nodes(conditional_expression& condition, std::vector<conditional_expression*>& out);

[[nodiscard]] zdr_error_t resolve_find_requests(cluster_operations& cluster, analysis_context& context);

// The condition with every node of `values` (by its address in `condition`)
// replaced by its set; `condition` itself when there is none to replace.
[[nodiscard]] conditional_expression with_find_values(const conditional_expression& condition,
                                                      const find_value_map& values);

} // namespace zdr::query
