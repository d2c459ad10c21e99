// The syntax-error report the user sees:
//
//   At line 2: expected TTL.
//   ... the line that holds the failure ...
//         ^
//
// The line number is 1 plus the line feeds before the failure; the line runs
// from the byte after the last of them to the first carriage return or line
// feed at or after the failure; the caret stands after one space per byte
// between the line's start and the failure (columns are bytes). The expected
// item is the expectation label when there is one, else the failing
// component's description as Spirit prints it ("unnamed-rule" between angle
// brackets, a literal between double quotes).
#pragma once

#include <string>
#include <string_view>

namespace boost::spirit {
struct info;
}

namespace zdr::query::grammar {

// Replaces `message` with the report. A failure position outside
// [begin, end] (never reported by the grammar) gives line 0, an empty line
// and a caret in the first column.
void report_parse_error(std::string& message, std::string_view expectation, const char* begin, const char* end,
                        const char* where, const boost::spirit::info& what);

} // namespace zdr::query::grammar
