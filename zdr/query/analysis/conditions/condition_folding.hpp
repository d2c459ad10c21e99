// Folding of the condition slots of a statement.
//
// fold_condition_slots folds PREWHERE, WHERE and HAVING (constant_folding.hpp)
// and classifies each slot (condition_truth). Under an ASOF JOIN the WHERE
// moves into `client_where` (the client tests it on joined rows) and `where`
// becomes TRUE. Without RESTRICT TO, PREWHERE is and-ed into WHERE and
// becomes TRUE: the nodes then filter on one condition; with RESTRICT TO the
// two stay apart (the restriction applies between them). The RESTRICT TO
// clause is copied into the context. DELETE and UPDATE use the fold with no
// join and no restriction.
#pragma once

#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct condition_fold_input {
    bool asof_join = false;
    kernel::restriction_type restriction = kernel::restriction_type::none;
    identifier restriction_column;
    std::vector<identifier> restricted_columns;
    analysis_context& context;
};

// The truth class of a folded slot.
[[nodiscard]] condition_truth classify_condition(const conditional_expression& condition) noexcept;

// AND(left, right) as a new node with an empty column list.
[[nodiscard]] conditional_expression make_and_condition(conditional_expression left, conditional_expression right);

// Folds and classifies the slots; a cast of an unknown kind throws
// zdr::api_exception 0xb1000022 (see constant_folding.hpp), every other path
// answers 0.
[[nodiscard]] zdr_error_t fold_condition_slots(condition_fold_input& input);

} // namespace zdr::query
