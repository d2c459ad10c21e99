/*
 * Reads the type byte and then the varint of a privileges update reply straight into the caller's
 * struct, so a failure at the varint leaves the type already written.
 */
#include "zdr/client/tables/privilege_messages.hpp"

#include "zdr/util/error_categories.hpp"

namespace zdr::client {

zdr_error_t read_privileges_update_content(serialization::byte_span content, privileges_update_reply& out)
{
    if (content.empty()) return zdr_e_invalid_reply;
    serialization::input_span in{content};
    if (auto ec = serialization::read_byte(in, out.entry_type)) return to_api_error(ec, zdr_e_origin_system_local);
    if (auto ec = serialization::read_varint64(in, out.value)) return to_api_error(ec, zdr_e_origin_system_local);
    return zdr_e_ok;
}

} // namespace zdr::client
