// Everything one query accumulates on its way from the parsed statement to
// its result: the analysis of the statement, the statement context its
// executors fill, and the host (handle services and cluster) it runs on.
//
// Built by the query entry for one query, used by one thread, never copied,
// destroyed before the entry returns.
#pragma once

#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"

namespace zdr::query {

class query_context {
public:
    explicit query_context(query_host& query_host) : host{query_host} {}
    query_context(const query_context&) = delete;
    query_context& operator=(const query_context&) = delete;

    // Moves a non-empty text to the end of the result messages (the
    // statement context's); an empty text is dropped.
    void add_result_message(std::string text);

    analysis_context analysis;
    statement_context statement;
    query_host& host;
};

// The messages joined with "\n", no separator after the last; empty for
// none.
[[nodiscard]] std::string join_messages(const std::vector<std::string>& messages);

} // namespace zdr::query
