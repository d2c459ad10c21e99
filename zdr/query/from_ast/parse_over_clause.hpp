// The window of a window function, read from the text the expression grammar
// kept between OVER's parentheses ("PARTITION BY a RANGE($timestamp - 1h,
// $timestamp)", "w", ""). A text that begins with the word OVER (any case,
// after white space) is read as a whole clause; any other text is read as
// OVER(<text>). Nothing when the text is not one whole window clause
// (trailing white space allowed); syntax errors inside it answer nothing too,
// since their positions would point into this text, not the query.
#pragma once

#include <optional>
#include <string_view>

#include "zdr/query_results/kernels/operation_tags.hpp"

namespace zdr::query {

[[nodiscard]] std::optional<over_clause> parse_over_clause(std::string_view text);

} // namespace zdr::query
