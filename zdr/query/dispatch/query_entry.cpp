#include "zdr/query/dispatch/query_entry.hpp"

#include <string_view>
#include <utility>

#include "zdr/client/user_properties.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query/assembly/result_assembly.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/common/background_release.hpp"
#include "zdr/query/dispatch/orderbook_statements.hpp"
#include "zdr/query/dispatch/statement_visit.hpp"
#include "zdr/query/dispatch/unsupported_statement.hpp"
#include "zdr/query/executors/executor_barrier.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/result/public_query_result.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::query {

namespace {

constexpr std::string_view query_property = "$query";

// Publishes the running query's text as the "$query" user property and
// erases it when the query ends, however it ends.
class running_query_property {
public:
    running_query_property(client::user_properties& properties, const char* first, const char* last)
        : properties_{properties}
    {
        // A full or disabled property store does not stop the query.
        if (first != nullptr && first != last)
            (void)properties_.put(query_property, std::string{first, last});
        else
            erase();
    }
    ~running_query_property() { erase(); }
    running_query_property(const running_query_property&) = delete;
    running_query_property& operator=(const running_query_property&) = delete;

    void erase() noexcept
    {
        try {
            (void)properties_.remove(query_property);
        } catch (...) {
            // Erasing takes a lock and frees; nothing to report if it fails.
        }
    }

private:
    client::user_properties& properties_;
};

// Hands the result to the caller through the tracker; the slot is written
// only once the tracker owns the object.
void hand_back(query_host& host, query_result&& result, zdr_query_result_t** slot)
{
    auto object = to_public_result(std::move(result));
    if (!object || slot == nullptr) {
        if (slot != nullptr) *slot = nullptr;
        return;
    }
    zdr_query_result_t* view = object->view();
    host.tracker.track(view, zdr::detail::invoke_deleter{&public_query_result::release, object.release()},
                       query_result_label);
    *slot = view;
}

} // namespace

zdr_error_t execute_prepared_query(query_context& context, query_result& result)
{
    statement_context& statement = context.statement;
    if (!statement.output) {
        result = make_message_result(join_messages(statement.messages));
        return zdr_e_ok;
    }
    query_result assembled;
    if (statement.rows)
        assemble_statement_rows(assembled, context.analysis, statement, std::move(*statement.rows));
    else {
        const cell_job_runner run_jobs = [&context](std::size_t count, const std::function<void(std::size_t)>& job) {
            context.host.cluster.run_jobs(count, job);
        };
        assemble_statement_result(assembled, context.analysis, statement, *statement.output, &run_jobs);
    }
    // The result is made: the output's columns (partial states among them)
    // are given back off this thread, then the owners of the texts its
    // symbol rows point at.
    std::size_t rows = 0;
    for (const auto& [key, group] : *statement.output)
        for (const output_column& entry : group)
            if (entry.column) rows += entry.column->size() + entry.column->states.size();
    // A pair is destroyed second member first.
    release_in_background(std::pair{std::move(statement.symbol_text_owners), std::move(*statement.output)}, rows);
    statement.symbol_text_owners.clear();
    statement.output.reset();
    statement.rows.reset();
    result = std::move(assembled);
    return zdr_e_ok;
}

zdr_error_t finish_statement(query_context& context, query_result& result, zdr_error_t code)
{
    // The result's assembly (its ORDER BY among it) fails as the executors
    // do: behind the barrier, with the code and the text of its failure
    // (a time-out past the call's deadline, a fault, no memory).
    if (!is_failure(code) || code == zdr_e_partial_failure) {
        const zdr_error_t assembled =
            run_executor_guarded(context.statement.messages, [&] { return execute_prepared_query(context, result); });
        if (!is_failure(assembled)) return code == zdr_e_partial_failure ? code : assembled;
        code = assembled;
    }
    result = make_message_result(join_messages(context.statement.messages));
    return code;
}

zdr_error_t finish_parse_failure(query_context& context, zdr_query_result_t** slot, zdr_error_t code)
{
    hand_back(context.host, make_message_result(join_messages(context.statement.messages)), slot);
    return code;
}

zdr_error_t run_query(query_host& host, const char* first, const char* last, zdr_query_result_t** slot)
{
    query_context context{host};
    ast::parsed_statement statement;
    std::string parse_message;
    running_query_property property{host.properties, first, last};

    const zdr_error_t parsed = grammar::parse_statement(first, last, statement, parse_message);
    context.add_result_message(std::move(parse_message));
    if (is_failure(parsed)) {
        property.erase();
        return finish_parse_failure(context, slot, parsed);
    }

    query_result result;
    zdr_error_t code = zdr_e_ok;
    if (auto* book = std::get_if<ast::parsed_orderbook>(&statement)) {
        code = host.orderbook != nullptr ? host.orderbook->run_orderbook(*book, result, context.statement.messages)
                                         : refuse_unsupported_statement(context, "ORDERBOOK");
        if (is_failure(code)) result = make_message_result(join_messages(context.statement.messages));
    } else if (auto* slippage = std::get_if<ast::parsed_slippage>(&statement)) {
        code = host.orderbook != nullptr ? host.orderbook->run_slippage(*slippage, result, context.statement.messages)
                                         : refuse_unsupported_statement(context, "SLIPPAGE");
        if (is_failure(code)) result = make_message_result(join_messages(context.statement.messages));
    } else {
        code = finish_statement(context, result, parsed_statement_visit(context, statement));
        // A SELECT whose deadline passed while it finished answers the
        // time-out, not rows past it: however late its work went on, the
        // call ends as one past its deadline must. A statement that writes
        // keeps its own outcome.
        if (std::holds_alternative<ast::parsed_select>(statement) && !is_failure(code) &&
            network::call_deadline_passed()) {
            code = zdr_e_timeout;
            const std::size_t rows = result.row_count();
            release_in_background(std::move(result), rows);
            result = make_message_result(api_error_message(zdr_e_timeout));
        }
    }

    hand_back(host, std::move(result), slot);
    return code;
}

} // namespace zdr::query
