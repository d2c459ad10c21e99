// The types of a SELECT's output columns, inferred from the types of the
// table columns its select list uses, before any row is read (CREATE TABLE
// from a SELECT needs them).
//
// Type codes: the table column types 0 double, 1 blob, 2 int64, 3 timestamp,
// 4 string, 5 symbol; 6 the NULL literal; 255 a result whose type is not
// fixed (an aggregation kind without a fixed result type). An unknown type
// (no such column, logarithm, power, an operation over an unknown operand)
// is an empty optional.
//
// An unqualified column (other than `$timestamp` and `$table`) that two or
// more tables of the statement have is ambiguous: infer_output_column_types
// then appends "Column '{}' is ambiguous: exists in tables [{}]. Please
// qualify the column." (table names in byte order, joined with ", ") and
// returns 0xc2000018.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct expression;
struct client_function;

inline constexpr std::uint8_t null_type_code = 6;
inline constexpr std::uint8_t unfixed_type_code = 255;

// One table of the statement: its name and its columns' type codes by name.
struct inference_table {
    std::string name;
    boost::container::flat_map<std::string, std::uint8_t, std::less<>> columns;
};

[[nodiscard]] std::uint8_t aggregation_result_type(zdr::aggregation_type kind, std::uint8_t operand) noexcept;
[[nodiscard]] std::optional<std::uint8_t> infer_expression_type(const expression& e, const inference_table& table);

// The result type code (result_type) of the values `e` evaluates to over
// `table`, where its literals and column types settle it: each operator's
// type is what its kernel gives its operands' types, and a pair the kernel
// refuses throws the evaluation's own zdr::api_exception and text.
// Nothing where a leaf's type is only known from the rows (NULL, lookups,
// windows, transformations, sub-selects).
[[nodiscard]] std::optional<std::int32_t> evaluated_result_type(const expression& e, const inference_table& table);

// Column name -> the tables that have a column of that name (unqualified
// references only, `$timestamp` and `$table` left out).
using column_tables_map = std::unordered_map<std::string, std::set<std::string>>;
void collect_column_tables(const expression& e, column_tables_map& out, std::span<const inference_table> tables);

// Output position -> type code, for every shown select-list item whose type
// is known (the last table that knows it wins). Items without an output
// position are skipped.
[[nodiscard]] zdr_error_t infer_output_column_types(const std::list<client_function>& select_list,
                                                    std::span<const inference_table> tables,
                                                    std::map<std::uint64_t, std::uint8_t>& types,
                                                    std::vector<std::string>& messages);

} // namespace zdr::query
