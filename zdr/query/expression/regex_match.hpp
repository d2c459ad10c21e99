// Testing a text against a pattern literal. Apart from regex_literal.hpp,
// which most of the query engine includes, so that a change here rebuilds
// only the units that match texts.
#pragma once

#include <string_view>

#include "zdr/query/expression/regex_literal.hpp"

namespace zdr::query {

// Whether the whole text matches (an empty pattern matches only the empty
// text). A literal whose pattern did not compile throws zdr::api_exception
// 0xc2000043 (no text); a match that exceeds the regular-expression
// library's complexity or memory limit throws that library's
// std::runtime_error. Neither is ever a silent "no match".
[[nodiscard]] bool regex_matches(const regex_literal& literal, std::string_view text);

} // namespace zdr::query
