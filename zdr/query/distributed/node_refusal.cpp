/*
 * Builds the message for a refused aggregated read; the caller composes the `asked` list and
 * passes it in finished.
 */
#include "zdr/query/distributed/node_refusal.hpp"

#include <fmt/format.h>

namespace zdr::query {

std::string aggregation_kind_text(zdr::aggregation_type kind)
{
    const std::string_view name = zdr::aggregation_type_name(kind);
    // The cast is needed because fmt does not print a scoped enum by itself.
    return name.empty() ? fmt::format("aggregation {}", static_cast<unsigned>(kind)) : std::string{name};
}

std::string node_refusal_text(std::string_view table, std::string_view asked, const client::reply_error& ec)
{
    return fmt::format("A node refused the aggregated read of table '{}' ({}): {} ({} error {}).", table, asked,
                       ec.message(), ec.category().name(), ec.value());
}

} // namespace zdr::query
