/*
 * Locates a failure position inside the query text and formats it, with what was expected there,
 * into a caret-marked message.
 */
#include "zdr/query/grammar/lexical/report_parse_error.hpp"

#include <algorithm>
#include <sstream>

#include <boost/spirit/home/support/info.hpp>
#include <fmt/format.h>

namespace zdr::query::grammar {

void report_parse_error(std::string& message, std::string_view expectation, const char* begin, const char* end,
                        const char* where, const boost::spirit::info& what)
{
    std::size_t line_number = 0;
    std::string_view line;
    std::size_t column = 0;
    // A failure at the end of input passes, since where may equal end. For "ab\ncd" with where at
    // offset 4, the line number is 2, line is "cd" and column is 1.
    if (begin <= where && where <= end) {
        line_number = 1 + static_cast<std::size_t>(std::count(begin, where, '\n'));
        const char* line_start = where;
        while (line_start != begin && line_start[-1] != '\n') --line_start;
        const char* line_end = std::find_if(where, end, [](char ch) { return ch == '\r' || ch == '\n'; });
        line = std::string_view(line_start, static_cast<std::size_t>(line_end - line_start));
        column = static_cast<std::size_t>(where - line_start);
    }

    std::string expected;
    if (!expectation.empty()) {
        expected = expectation;
    } else {
        std::ostringstream out;
        out << what;
        expected = std::move(out).str();
    }

    std::string report = fmt::format("At line {}: expected {}.\n{}\n", line_number, expected, line);
    report.append(column, ' ');
    report += '^';
    // The report is built apart and moved in last, so an exception while formatting leaves message
    // as it was.
    message = std::move(report);
}

} // namespace zdr::query::grammar
