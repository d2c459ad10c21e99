// Condition evaluation: the rows of a fetched table that satisfy a
// condition, or the value of a constant expression.
//
// The planner binds each column-reference and aggregate leaf of the
// condition to an operand of the operand map (one view per fetched column).
// A leaf is named by the address of the condition slot that holds it (the
// operand slot of its parent node), the root by null. Views in the map
// must stay valid for the call; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zdr/query/evaluation/predicate/operand.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct conditional_expression;

using symbol_map = std::unordered_map<std::int64_t, std::string>;

struct leaf_binding {
    std::uint64_t key = 0;
    const conditional_expression* leaf = nullptr; // null: the root
    std::optional<std::string> name;
    const symbol_map* symbols = nullptr; // set for a symbol column: its codes become strings
};

using operand_map = std::unordered_map<std::uint64_t, operand_variant>;

// The rows that satisfy `condition`: a bitmap over the rows of the bound
// columns (one row when the map holds no column). A constant condition
// selects every row or none; a lone pattern or FIND request selects none.
// Failures: 0xc2000043 (its text "the regular expression is invalid") for a
// pattern that does not compile, 0xc2000042 for every other (operand kinds
// an operator has no rule for, an unknown symbol code, memory exhaustion);
// the text of what was thrown inside goes to `message` when it is given (an
// operator's refusal names the operator and the operand kinds). The one
// exception is a pattern match the regular-expression library gives up on:
// its regex_too_complex (regex_match.hpp, 0xc2000042 with a text naming the
// pattern) is thrown on to the executor barrier, so that the user reads why.
// Nothing partial is returned.
[[nodiscard]] std::expected<row_bitmap, zdr_error_t> evaluate(const conditional_expression& condition,
                                                              std::span<const leaf_binding> bindings,
                                                              const operand_map& operands,
                                                              std::string* message = nullptr);

// The operand of the whole condition (INSERT ... VALUES computes its values
// this way, with no bindings and an empty map). Same failures.
[[nodiscard]] std::expected<operand_variant, zdr_error_t> evaluate_operand(const conditional_expression& condition,
                                                                           std::span<const leaf_binding> bindings,
                                                                           const operand_map& operands,
                                                                           std::string* message = nullptr);

// The text at `path` in the JSON document `bytes`: a string without its
// quotes (escapes kept), any other value as compact JSON. Text that is not
// JSON, a missing key or index, or a step into a value of the wrong kind
// gives the empty string.
[[nodiscard]] std::string resolve_json_impl(const json_path& path, std::string_view bytes);

} // namespace zdr::query
