#include "zdr/query/grammar/lexical/report_parse_error.hpp"

#include <algorithm>
#include <sstream>

#include <boost/spirit/home/support/info.hpp>
#include <fmt/format.h>

#include "zdr/query/grammar/lexical/secret_literals.hpp"

namespace zdr::query::grammar {

namespace {

struct shown_line {
    std::string text;
    std::size_t caret = 0;
};

// The bytes [line_begin, line_end) of `text` with every secret range replaced
// by the mask, and the column of the byte at `where` in that line: a failure
// inside a secret points at the start of its mask.
shown_line mask_line(std::string_view text, std::size_t line_begin, std::size_t line_end, std::size_t where)
{
    shown_line out;
    out.text.reserve(line_end - line_begin);
    bool caret_set = false;
    std::size_t at = line_begin;
    for (const secret_span& span : find_secret_spans(text)) {
        if (span.end <= line_begin) continue;
        if (span.begin >= line_end) break;
        const std::size_t begin = std::max(span.begin, line_begin);
        const std::size_t end = std::min(span.end, line_end);
        if (!caret_set && where < begin) {
            out.caret = out.text.size() + (where - at);
            caret_set = true;
        }
        out.text.append(text.substr(at, begin - at));
        if (!caret_set && where < end) {
            out.caret = out.text.size();
            caret_set = true;
        }
        out.text.append(secret_mask);
        at = end;
    }
    if (!caret_set) out.caret = out.text.size() + (where - at);
    out.text.append(text.substr(at, line_end - at));
    return out;
}

} // namespace

void report_parse_error(std::string& message, std::string_view expectation, const char* begin, const char* end,
                        const char* where, const boost::spirit::info& what)
{
    std::size_t line_number = 0;
    shown_line line;
    if (begin <= where && where <= end) {
        line_number = 1 + static_cast<std::size_t>(std::count(begin, where, '\n'));
        const char* line_start = where;
        while (line_start != begin && line_start[-1] != '\n') --line_start;
        const char* line_end = std::find_if(where, end, [](char ch) { return ch == '\r' || ch == '\n'; });
        const std::string_view text(begin, static_cast<std::size_t>(end - begin));
        line = mask_line(text, static_cast<std::size_t>(line_start - begin), static_cast<std::size_t>(line_end - begin),
                         static_cast<std::size_t>(where - begin));
    }

    std::string expected;
    if (!expectation.empty()) {
        expected = expectation;
    } else {
        std::ostringstream out;
        out << what;
        expected = std::move(out).str();
    }

    std::string report = fmt::format("At line {}: expected {}.\n{}\n", line_number, expected, line.text);
    report.append(line.caret, ' ');
    report += '^';
    message = std::move(report);
}

} // namespace zdr::query::grammar
