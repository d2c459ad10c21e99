// What statement analysis learns about one statement, for the stages after
// it: the statement's kind, its output columns and select list, and the
// messages for the user that analysis (and the preparation steps) wrote.
//
// Members join as the analysis steps that fill them are built; every member
// starts empty, the kind as `none`.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/ast/select_clauses.hpp"
#include "zdr/query/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/statement_kind.hpp"
#include "zdr/query_results/column/identifier.hpp"
#include "zdr/time/interval.hpp"

namespace zdr::query {

// What a condition slot is after folding: a literal that is always true
// (a non-zero int64, double or timestamp, a true boolean), one that is
// always false (their zero or false form), or a condition every row must be
// tested against (anything else, a NaN literal included).
enum class condition_truth : std::uint8_t {
    always_true = 1,
    always_false = 2,
    evaluate = 3,
};

// The RESTRICT TO clause as analysis leaves it: `none` without the clause.
struct statement_restriction {
    kernel::restriction_type type = kernel::restriction_type::none;
    identifier column;
    std::vector<identifier> restricted_columns;
};

struct analysis_context {
    // Texts for the user, in the order they were found.
    std::vector<std::string> messages;
    statement_kind kind = statement_kind::none;
    // The output columns, in output position order (hidden ones included).
    std::vector<std::string> column_names;
    // The PIVOT column, when the statement pivots.
    std::optional<std::string> pivot;
    std::list<client_function> select_list;

    // The condition slots, folded, with their truth classes. `where` is what
    // the nodes filter on; `client_where` what the client tests after an
    // ASOF JOIN (TRUE otherwise).
    condition_truth prewhere_truth = condition_truth::always_true;
    conditional_expression prewhere{true};
    condition_truth where_truth = condition_truth::always_true;
    conditional_expression where{true};
    statement_restriction restriction;
    condition_truth client_where_truth = condition_truth::always_true;
    conditional_expression client_where{true};
    condition_truth having_truth = condition_truth::always_true;
    conditional_expression having{true};

    // The statement's IN RANGE intervals, narrowed by its timestamp
    // comparisons; empty for no time restriction.
    zdr::time::interval_list time_ranges;

    // Members of the tables, the select list's checks, ORDER BY and the
    // other SELECT clauses.

    // Members of the condition checks and symbol-literal resolution.
};

} // namespace zdr::query
