/*
 * Gives the select-list entries their output positions and names, refusing a name that occurs
 * twice. The positions start at 0 and are what check_order_by later resolves its expression keys
 * to.
 */
#include "zdr/query/analysis/output_column_names.hpp"

#include <unordered_set>

#include "zdr/query/analysis/analysis_report.hpp"

namespace zdr::query {

// Single quotes toggle a flag, so `"a"."b"` becomes `a.b` while the double quote inside `'x"y'`
// stays.
void strip_double_quotes(std::string& text)
{
    bool quoted = false;
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\'') quoted = !quoted;
        if (c == '"' && !quoted) continue;
        out.push_back(c);
    }
    text = std::move(out);
}

std::string output_column_name(const client_function& entry)
{
    std::string name = entry.alias.empty() ? entry.text : entry.alias;
    strip_double_quotes(name);
    return name;
}

zdr_error_t check_output_column_names(analysis_context& context)
{
    context.column_names.reserve(context.column_names.size() + context.select_list.size());
    std::unordered_set<std::string> seen;
    std::uint64_t position = 0;
    for (client_function& entry : context.select_list) {
        std::string name = output_column_name(entry);
        // Names are compared after stripping, so `"a"` and `a` collide.
        if (seen.contains(name))
            return report_rule(context.messages, zdr_e_invalid_query, "Column names shall be unique (see '{}')", name);
        entry.output_position = position++;
        // The set takes its copy first, because the move below gives up the contents of `name`.
        seen.insert(name);
        context.column_names.push_back(std::move(name));
    }
    return zdr_e_ok;
}

} // namespace zdr::query
