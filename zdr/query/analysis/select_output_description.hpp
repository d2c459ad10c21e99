// The shape of a SELECT's output without running it: its column names and,
// per column, the type its values will have, inferred from the types of the
// table columns the select list uses (output_column_types.hpp). CREATE
// TABLE ... AS SELECT creates its table from it without reading a row,
// unless a column's type is known only from the rows.
//
// describe_select_output analyses the SELECT into the record's context
// (empty before: its messages, its tables; what a run of the same SELECT
// would prepare from), then:
//   - a failed analysis: the analysis code; the result is a message result
//     of the analysis messages joined by "\n" (an exception a step throws
//     gives its code and text, as in the analysis entry);
//   - no output column at all: 0, a message result;
//   - else a table result: the output column names (hidden ones included,
//     at their positions) and one schema row, unless an unqualified column
//     is ambiguous (0xc2000018, "Column '{}' is ambiguous: exists in tables
//     [{}]. Please qualify the column.", a message result again), or an
//     operator is given operand types its evaluation refuses (its code,
//     0xb1000022, and text, "Operator '+' does not accept timestamp and
//     int64.", a message result; `refused` set: the SELECT would fail so
//     when run).
//
// The schema row holds one typed null cell per column whose type is known
// (double: NaN; blob: no bytes; int64 and timestamp: their null; string and
// symbol: a string cell without bytes) and a none cell (type -1) where the
// type is not known or fixed (NULL, an aggregation without a fixed result
// type, an unknown column, a hidden column), so that cell i is always column
// i's.
#pragma once

#include <cstdint>
#include <map>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct select_output_description {
    query_result result;
    analysis_context& context;
    // Set once the analysis succeeded: a failure after it is the ambiguity
    // refusal, whose message is the last of the context's, unless `refused`.
    bool analysed = false;
    // The SELECT's own operand types refuse it, as its run would.
    bool refused = false;
};

[[nodiscard]] zdr_error_t describe_select_output(query_host& host, const ast::parsed_select& select,
                                                 select_output_description& out);

// Appends the schema row of `column_count` cells to `result`: the cell at a
// position of `types` is the typed null of its type code, every other cell a
// none cell.
void append_schema_row(const std::map<std::uint64_t, std::uint8_t>& types, std::size_t column_count,
                       query_result& result);

} // namespace zdr::query
