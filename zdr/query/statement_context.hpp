// The statement context: how a statement's executors and the stages after
// them see the analysed statement, and where they leave their messages and
// their output.
//
// Built empty with the query, bound once to the analysis context by the
// statement's dispatcher after a successful preparation step
// (statement_dispatch_prepare), then filled by the executors. When analysis
// or preparation fails it stays unbound: only its messages are set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zdr/client/tables/column_description.hpp"
#include "zdr/query/analysis_context.hpp"
#include "zdr/query/read_symbol_codes.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/query/statement_kind.hpp"

namespace zdr::query {

struct statement_context {
    // Texts for the user; joined with "\n" they are a failed query's text.
    std::vector<std::string> messages;
    // Set by the dispatcher after binding.
    statement_kind kind = statement_kind::none;
    // The analysis of the statement; null until bound. Its select list,
    // tables, condition slots and time ranges are what the executors read.
    const analysis_context* analysis = nullptr;
    // The truth classes of the condition slots, copied at binding: a
    // PREWHERE or WHERE that folded to FALSE gives a result without rows.
    condition_truth prewhere_truth = condition_truth::always_true;
    condition_truth where_truth = condition_truth::always_true;
    condition_truth client_where_truth = condition_truth::always_true;
    // OFFSET and LIMIT of the result rows; LIMIT 0 keeps every row.
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    // ORDER BY keys in priority order.
    std::vector<order_key> order_keys;
    // A count reported with the result (the rows the nodes read).
    std::uint64_t point_count = 0;
    // The owners of texts the output's rows point at without owning them
    // (see select_plan); before `output`, so that they are freed after it.
    std::vector<std::shared_ptr<const void>> symbol_text_owners;
    // The codes of the output's symbol columns as read (see select_plan);
    // their texts are among symbol_text_owners'.
    std::vector<read_symbol_codes> symbol_codes;
    // The statement's output groups; none when it has no rows to return.
    std::optional<result_map> output;
    // The result table's rows when the executor wrote them as cells itself
    // (a plain SELECT of one table's columns); `output` is then empty.
    std::optional<query_result> rows;
    // The columns CREATE TABLE ... AS SELECT derived from the SELECT's
    // result, for the CREATE TABLE step that follows.
    std::vector<column_description> derived_columns;

    [[nodiscard]] bool bound() const noexcept { return analysis != nullptr; }
};

// Binds `statement` to `analysis`: its views point into the analysis
// context, the truth classes are copied, its output and rows are emptied and its row
// counter set to 0. Messages, kind, OFFSET, LIMIT and the ORDER BY keys are
// left as they are.
void statement_dispatch_prepare(statement_context& statement, const analysis_context& analysis);

} // namespace zdr::query
