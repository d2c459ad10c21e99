// The answer to a statement this version cannot run yet.
#pragma once

#include <string_view>

#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// Appends "{statement} is not supported yet." to the statement context's
// messages and returns 0xf3000011 ("The requested operation is not yet
// available.").
[[nodiscard]] zdr_error_t refuse_unsupported_statement(query_context& context, std::string_view statement);

} // namespace zdr::query
