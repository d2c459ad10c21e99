#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_select.hpp"
#include "zdr/query/execution/select_driver.hpp"
#include "zdr/query/executors/executor_barrier.hpp"

namespace zdr::query {

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_select& statement)
{
    select_plan plan;
    const zdr_error_t prepared = prepare_select(plan, statement, context.analysis, context.statement.messages);
    if (is_failure(prepared)) return prepared;

    statement_context& bound = context.statement;
    statement_dispatch_prepare(bound, context.analysis);
    bound.kind = statement_kind::select;
    bound.offset = statement.offset;
    bound.limit = statement.limit;
    bound.order_keys.clear();
    for (const order_by_key& key : context.analysis.order_by) {
        if (key.position < 0) continue;
        bound.order_keys.push_back({static_cast<std::uint64_t>(key.position), key.direction == ast::sort_order::desc});
    }

    return run_executor_guarded(bound.messages, [&] {
        result_map output;
        std::optional<query_result> rows;
        // Rows written as cells need one name per select-list item.
        const bool named = plan.outputs != nullptr && context.analysis.column_names.size() == plan.outputs->size();
        const zdr_error_t code = run_select(context.host.cluster, plan, context.host.time_zone, output,
                                            bound.point_count, &bound.messages, named ? &rows : nullptr);
        if (!is_failure(code)) {
            bound.output = std::move(output);
            bound.rows = std::move(rows);
        }
        return code;
    });
}

} // namespace zdr::query
