#include "zdr/query/dispatch/dispatch_frame.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/executors/table_statements.hpp"

namespace zdr::query {

namespace dispatch_delete_detail {

struct nothing_prepared {};

struct delete_dispatch : dispatch_kind {
    static constexpr statement_kind kind = statement_kind::delete_;
    using prepared = nothing_prepared;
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
    static auto executors(prepared&, const ast::parsed_delete& statement, query_context& context)
    {
        return std::tuple{[&context, &statement] { return execute_delete(context, statement); }};
    }
};

} // namespace dispatch_delete_detail

zdr_error_t dispatch_statement(query_context& context, const ast::parsed_delete& statement)
{
    return dispatch_frame(context, statement, dispatch_delete_detail::delete_dispatch{});
}

} // namespace zdr::query
