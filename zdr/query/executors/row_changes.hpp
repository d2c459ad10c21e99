// What DELETE and UPDATE share before they build a table's change: the time
// ranges the statement changes, and the refusal of a table whose columns the
// analysis never listed.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/ast/time_ranges.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/ranges.hpp"

namespace zdr::query {

// The statement's time ranges; none is every time a table can hold.
[[nodiscard]] inline std::vector<zdr::time::time_range> changed_time_ranges(const analysis_context& analysis)
{
    std::vector<zdr::time::time_range> out;
    if (analysis.time_ranges.empty()) out.emplace_back(default_time_range.begin, default_time_range.end);
    for (const zdr::time::interval& i : analysis.time_ranges) out.emplace_back(i.begin, i.end);
    return out;
}

// "Missing information about table '{}'" and zdr_e_alias_not_found for a
// table without listed columns.
[[nodiscard]] inline zdr_error_t check_listed_table(query_context& context, const std::string& name,
                                                    const statement_table& entry)
{
    if (entry.columns) return zdr_e_ok;
    context.statement.messages.push_back(fmt::format("Missing information about table '{}'", name));
    return zdr_e_alias_not_found;
}

} // namespace zdr::query
