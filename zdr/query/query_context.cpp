/*
 * Prepares a statement context from its analysis before dispatch, and collects and joins the
 * result messages.
 */
#include "zdr/query/query_context.hpp"

namespace zdr::query {

void query_context::add_result_message(std::string text)
{
    if (!text.empty()) statement.messages.push_back(std::move(text));
}

void statement_dispatch_prepare(statement_context& statement, const analysis_context& analysis)
{
    // Only the address is kept, so the analysis must outlive its use through the statement.
    // Messages already collected are not cleared.
    statement.analysis = &analysis;
    statement.prewhere_truth = analysis.prewhere_truth;
    statement.where_truth = analysis.where_truth;
    statement.client_where_truth = analysis.client_where_truth;
    statement.output.reset();
    statement.rows.reset();
    statement.point_count = 0;
}

std::string join_messages(const std::vector<std::string>& messages)
{
    std::size_t size = 0;
    // Counts one separator per message, one more than needed: "a" and "bc" reserve 5 for 4
    // characters.
    for (const std::string& m : messages) size += m.size() + 1;
    std::string joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i != 0) joined += '\n';
        joined += messages[i];
    }
    return joined;
}

} // namespace zdr::query
