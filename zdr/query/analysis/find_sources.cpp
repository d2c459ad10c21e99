/*
 * Collects the results of a statement's FIND table sources into one entry list per side. The
 * public entry point passes the FROM list and then the joined list to run_side, which picks out
 * the requests, runs each through run_find_table_source and merges what came back into that side's
 * slot. The first failure is returned at once, and entries merged before it stay in the context.
 */
#include "zdr/query/analysis/find_sources.hpp"

#include <algorithm>
#include <variant>

#include "zdr/log/log.hpp"
#include "zdr/query/analysis/analysis_report.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/expression/find_normalisation.hpp"

namespace zdr::query {

namespace find_sources_detail {

zdr_error_t run_side(cluster_operations& cluster, const ast::table_list& part, analysis_context& context,
                     std::vector<found_entry>& target)
{
    for (const table_source& item : part) {
        const auto* request = std::get_if<find_request>(&item);
        if (request == nullptr) continue;
        // A fresh result per request, so one request's entries are not merged again with the next.
        find_result found;
        if (const zdr_error_t e = run_find_table_source(cluster, *request, context, found); is_failure(e)) return e;
        merge_found_entries(target, found.entries);
    }
    return zdr_e_ok;
}

} // namespace find_sources_detail

zdr_error_t run_find_table_source(cluster_operations& cluster, find_request request, analysis_context& context,
                                  find_result& out)
{
    // Joining comes first, so the $table check and the cluster both see the joined parts. The
    // request is a by-value copy, which keeps the parsed statement as written.
    merge_literal_tag_parts_of_request(request.criteria);
    if (has_table_tag_part(request.criteria))
        return report_rule(context.messages, zdr_e_invalid_query, "FIND request with unexpected $table qualifier");
    const zdr_error_t code = cluster.find_entries(request, {}, out, context.messages);
    if (is_failure(code)) {
        log::detail::log_message(log::level::error, "find failed: {}", zdr::api_error_message(code));
        return code;
    }
    // The merge into the side's list works on sorted input.
    std::sort(out.entries.begin(), out.entries.end());
    return zdr_e_ok;
}

zdr_error_t resolve_statement_find_sources(cluster_operations& cluster, const ast::table_list& main_part,
                                           const ast::table_list& joined_part, analysis_context& context)
{
    namespace detail = find_sources_detail;
    if (const zdr_error_t e = detail::run_side(cluster, main_part, context, context.find_entries[0]); is_failure(e))
        return e;
    return detail::run_side(cluster, joined_part, context, context.find_entries[1]);
}

} // namespace zdr::query
