// The aggregation rules of the select list: which mixes of aggregations,
// plain columns, GROUP BY and ASOF JOIN the engine runs, and which
// aggregations only the client computes.
//
// Applied by the select-list check to every entry's expression (but the
// PIVOT ON entry) after GROUP BY analysis. They may clear
// `aggregate_on_nodes` and set `aggregate_on_client`:
//   an aggregation over anything but a bare column    client
//   covariance, correlation, slope, time_weighted_avg not the nodes; the
//                                                     client when grouped
//   array_accum with GROUP BY                         client
// Messages, the first ending the check:
//   "Column '{}' cannot be mixed with aggregations."                0xc2000042
//   "Aggregation $timestamp subcolumn cannot be used with ASOF JOIN." 0xc2000042
//   "Window functions not yet implemented with ASOF JOIN (see '{}')." 0xf3000011
//   "time_weighted_avg is currently only supported for $timestamp."  0xf3000011
//   "Unsupported $timestamp aggregation with ASOF JOIN (see '{}')."  0xf3000011
//   "GROUP BY clause expects an aggregation function applied to columns."
//                                                                   0xc2000042
//   "array_accum is currently unsupported with PIVOT ON clause."    0xf3000011
//   "array_accum is currently unsupported without GROUP BY clause." 0xf3000011
//   "Column '{}' must appear in the GROUP BY clause or be used in an
//    aggregate function."                                           0xc2000042
//   "Special column '{}' must appear in the GROUP BY clause."       0xc2000042
#pragma once

#include <optional>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct aggregation_rule_context {
    const ast::parsed_select& statement;
    analysis_context& context;
    // The select list holds an aggregate (an aggregation, its .$timestamp
    // form or a two-column statistic).
    bool any_aggregate = false;

    // GROUP BY analysis recorded a duration or a column.
    [[nodiscard]] bool groups() const noexcept;
    [[nodiscard]] bool asof_join() const noexcept;
};

// A bare column (aggregation none) or an aggregation over a bare column, as
// the key it reads; nothing for any other expression.
[[nodiscard]] std::optional<aggregated_column_key> aggregated_column_of(const expression& e);

[[nodiscard]] zdr_error_t check_aggregation_rules(aggregation_rule_context& rules, const expression& e);

[[nodiscard]] zdr_error_t check_aggregated_column_rules(aggregation_rule_context& rules,
                                                        const aggregated_column_key& key);

} // namespace zdr::query
