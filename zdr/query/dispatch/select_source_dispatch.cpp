/*
 * Carries a SELECT that feeds another statement through three steps over one query context.
 * Preparing fills the plan from an analysis already made, binding copies the row limits and sort
 * keys into the statement context, and running leaves the output groups there.
 */
#include "zdr/query/dispatch/select_source_dispatch.hpp"

#include "zdr/query/dispatch/prepare_select.hpp"
#include "zdr/query/execution/select_driver.hpp"

namespace zdr::query {

zdr_error_t prepare_select_source(select_plan& plan, const ast::parsed_select& select, query_context& context)
{
    return prepare_select(plan, select, context.analysis, context.statement.messages);
}

void bind_select_source(const ast::parsed_select& select, query_context& context)
{
    statement_context& bound = context.statement;
    bound.offset = select.offset;
    bound.limit = select.limit;
    bound.order_keys.clear();
    for (const order_by_key& key : context.analysis.order_by) {
        // Skipped before the cast: a position of -1 would become 18446744073709551615 as an
        // unsigned index.
        if (key.position < 0) continue;
        bound.order_keys.push_back({static_cast<std::uint64_t>(key.position), key.direction == ast::sort_order::desc});
    }
}

zdr_error_t run_select_source(select_plan& plan, query_context& context)
{
    statement_context& bound = context.statement;
    result_map output;
    // The groups, never cells: the write reads them after the assembly.
    const zdr_error_t code = run_select(context.host.cluster, plan, context.host.time_zone, output, bound.point_count,
                                        &bound.messages, nullptr);
    // A failed run leaves the statement's output untouched; its messages were written to the
    // context directly.
    if (!is_failure(code)) bound.output = std::move(output);
    return code;
}

} // namespace zdr::query
