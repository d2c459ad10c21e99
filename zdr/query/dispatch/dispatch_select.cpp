#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/prepare_select.hpp"
#include "zdr/query/dispatch/select_source_dispatch.hpp"
#include "zdr/query/execution/select_driver.hpp"

namespace zdr::query {

namespace dispatch_select_detail {

struct select_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::select;
    using prepared = select_plan;

    static zdr_error_t prepare(select_plan& plan, const ast::parsed_select& statement, query_context& context)
    {
        return prepare_select(plan, statement, context.analysis, context.statement.messages);
    }

    // What the result assembly cuts and orders the rows by.
    static void after_binding(const select_plan&, const ast::parsed_select& statement, query_context& context)
    {
        bind_select_source(statement, context);
    }

    static auto executors(select_plan& plan, const ast::parsed_select&, query_context& context)
    {
        statement_context& bound = context.statement;
        // The output is made into the result's cells (which copy their
        // texts) while the statement lives, then only freed: its symbol rows
        // need not own their texts one by one.
        plan.symbol_text_owners = &bound.symbol_text_owners;
        return std::tuple{[&] {
            result_map output;
            std::optional<query_result> rows;
            select_reshape reshape;
            // Rows written as cells need one name per select-list item.
            const bool named = plan.outputs != nullptr && context.analysis.column_names.size() == plan.outputs->size();
            const zdr_error_t code = run_select(context.host.cluster, plan, context.host.time_zone, output,
                                                bound.point_count, &bound.messages, named ? &rows : nullptr, &reshape);
            // PIVOT made the output columns: the result is named and
            // ordered by them.
            if (!is_failure(code) && reshape.pivoted) {
                context.analysis.select_list = std::move(reshape.outputs);
                context.analysis.column_names = std::move(reshape.names);
                bound.order_keys = std::move(reshape.order_keys);
            }
            if (!is_failure(code)) {
                bound.output = std::move(output);
                bound.rows = std::move(rows);
            }
            return code;
        }};
    }
};

} // namespace dispatch_select_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_select& statement)
{
    return dispatch_frame(context, statement, dispatch_select_detail::select_dispatch{});
}

} // namespace zdr::query
