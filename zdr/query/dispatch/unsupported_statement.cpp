#include "zdr/query/dispatch/unsupported_statement.hpp"

#include <fmt/format.h>

namespace zdr::query {

zdr_error_t refuse_unsupported_statement(query_context& context, std::string_view statement)
{
    context.statement.messages.push_back(fmt::format("{} is not supported yet.", statement));
    return zdr_e_not_implemented;
}

} // namespace zdr::query
