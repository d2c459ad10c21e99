// Testing a text against a pattern literal. Apart from regex_literal.hpp,
// which most of the query engine includes, so that a change here rebuilds
// only the units that match texts.
#pragma once

#include <string_view>

#include "zdr/query/expression/regex_literal.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The failure of a match that the regular-expression library gave up on
// (its limits on the work or the depth of one match). It is the user's
// pattern that explodes, not a fault of the engine: a query error, 0xc2000042,
// whose text names the pattern. A type of its own so that evaluators which
// fold other refusals into a bare code let its text through.
class regex_too_complex : public api_exception {
public:
    using api_exception::api_exception;
};

// Whether the whole text matches (an empty pattern matches only the empty
// text). A literal whose pattern did not compile (one that constant folding
// joined from two patterns) throws zdr::api_exception 0xc2000043 with the
// text "the regular expression is invalid"; a match the library gives up on throws
// regex_too_complex with the text "the regular expression '<pattern>' is too
// complex to match a text of <n> bytes (<the library's reason>)". Neither is
// ever a silent "no match".
[[nodiscard]] bool regex_matches(const regex_literal& literal, std::string_view text);

} // namespace zdr::query
