#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_delete_detail {

struct delete_dispatch : one_executor_kind<statement_kind::delete_, &execute_delete> {
    // WHERE DUPLICATE with a condition other than TRUE is refused: the nodes
    // erase repeated rows over the whole range.
    static zdr_error_t prepare(prepared&, const ast::parsed_delete& statement, query_context& context)
    {
        if (statement.duplicates.kind != duplicate_type::none &&
            context.analysis.where_truth != condition_truth::always_true) {
            context.analysis.messages.emplace_back("WHERE DUPLICATE cannot be combined with a condition.");
            return zdr_e_invalid_query;
        }
        return zdr_e_ok;
    }
};

} // namespace dispatch_delete_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_delete& statement)
{
    return dispatch_frame(context, statement, dispatch_delete_detail::delete_dispatch{});
}

} // namespace zdr::query
