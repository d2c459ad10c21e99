/*
 * Turns the alternative a parsed statement holds into a typed call: analysis first, then the
 * dispatcher for that record type, picked at compile time. A failure of either step leaves its
 * messages in the statement context, from which finish_statement builds the message result.
 */
#include "zdr/query/dispatch/statement_visit.hpp"

#include "zdr/query/analysis/build_prerequest.hpp"
#include "zdr/query/dispatch/dispatch_statement.hpp"
#include "zdr/query/dispatch/unsupported_statement.hpp"

namespace zdr::query {

namespace {

// The answer of a kind that has no dispatcher yet.
template <typename Record>
zdr_error_t refuse(query_context& context, const Record&)
{
    return refuse_unsupported_statement(context, statement_kind_text(context.analysis.kind));
}

template <typename Record>
zdr_error_t dispatch(query_context& context, const Record& statement)
{
    // The qualified name is looked up where this template is defined, so an overload must be
    // declared above this point, as the include does. One declared later would not be found, and
    // its kind would be refused without a compile error.
    if constexpr (requires { query::dispatch_statement(context, statement); })
        return query::dispatch_statement(context, statement);
    else
        return refuse(context, statement);
}

template <typename Record>
zdr_error_t run_statement(query_context& context, const Record& statement)
{
    const zdr_error_t analysed = build_prerequest(context.host, statement, context.analysis);
    if (is_failure(analysed)) {
        context.analysis.select_list.clear();
        context.statement.messages = context.analysis.messages;
        return analysed;
    }
    const zdr_error_t code = dispatch(context, statement);
    if (is_failure(code)) {
        // The dispatcher's own messages stay in front: "m" there and "n" from the analysis are
        // joined as "m", then "n". After a success the analysis messages are not copied.
        const auto& notes = context.analysis.messages;
        context.statement.messages.insert(context.statement.messages.end(), notes.begin(), notes.end());
    }
    return code;
}

// ORDERBOOK and SLIPPAGE: not run through the visit.
zdr_error_t statement_error_unsupported_here() noexcept { return zdr_e_not_implemented; }

} // namespace

zdr_error_t parsed_statement_visit(query_context& context, const ast::parsed_statement& statement)
{
    return std::visit(
        [&context](const auto& record) -> zdr_error_t {
            using record_type = std::decay_t<decltype(record)>;
            // Decided at compile time, so run_statement is not instantiated for these two records
            // and they need no build_prerequest overload.
            if constexpr (std::is_same_v<record_type, ast::parsed_orderbook> ||
                          std::is_same_v<record_type, ast::parsed_slippage>)
                return statement_error_unsupported_here();
            else
                return run_statement(context, record);
        },
        statement);
}

} // namespace zdr::query
