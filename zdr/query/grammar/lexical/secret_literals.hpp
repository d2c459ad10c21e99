// The parts of a query text that a syntax-error report must not show.
//
// A report copies the offending line of the query into the message the user
// sees (and that callers may log). Statements that manage users (CREATE
// USER, ALTER USER) may carry key material in their literals, so in them
// every quoted literal ('...' or "...") after the list of user names is
// secret (the names themselves are shown). User property values may be
// credentials as well: in SET USER_PROPERTY every quoted literal is secret. In any statement a token
// shaped like a key text ("S" or "P", 43 Base64 characters, "="), quoted or
// not, is secret too. An unterminated literal is secret up to the end of the
// text. The scan runs over the whole text, so a literal that began on an
// earlier line is recognised on the line shown.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zdr::query::grammar {

struct secret_span {
    std::size_t begin = 0; // byte offsets into the text, end excluded
    std::size_t end = 0;

    friend bool operator==(const secret_span&, const secret_span&) = default;
};

// The secret byte ranges of `text`, in increasing order, not overlapping.
// A quoted literal's range holds its content, not its quotes.
[[nodiscard]] std::vector<secret_span> find_secret_spans(std::string_view text);

// What stands in the report in place of a secret range.
inline constexpr std::string_view secret_mask = "***";

} // namespace zdr::query::grammar
