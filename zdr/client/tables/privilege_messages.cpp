#include "zdr/client/tables/privilege_messages.hpp"

#include <algorithm>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

using serialization::fixed_gather_list;
using serialization::gather_list;

namespace {

constexpr std::uint64_t kind_entry_write = 5;

template <typename L>
void write_access_entries(serialization::span_writer<L>& w, const grant_list* list)
{
    if (list == nullptr) {
        serialization::write_count(w, 0);
        return;
    }
    serialization::write_count(w, list->size());
    for (const access_entry& e : list->entries()) {
        serialization::write_varint32(w, e.uid);
        serialization::write_varint64(w, e.privileges);
        serialization::write_varint64(w, e.inherited_privileges);
    }
}

} // namespace

zdr_error_t read_privileges_update_content(serialization::byte_span content, privileges_update_reply& out)
{
    if (content.empty()) return zdr_e_invalid_reply;
    serialization::input_span in{content};
    if (auto ec = serialization::read_byte(in, out.entry_type)) return to_api_error(ec, zdr_e_origin_system_local);
    if (auto ec = serialization::read_varint64(in, out.value)) return to_api_error(ec, zdr_e_origin_system_local);
    return zdr_e_ok;
}

encoded_request encode_privileges_update_request(std::uint16_t code, const privileges_update_fields& f)
{
    return encode_message<fixed_gather_list<9>>(code, 0, 53, 9, kind_entry_write, [&f](auto& w) {
        serialization::write_string(w, f.entry_name);
        serialization::write_string(w, f.user_name);
        serialization::write_varint64(w, f.value);
        serialization::write_varint64(w, f.remove);
        serialization::write_varint64(w, f.add);
    });
}

std::size_t inherited_privileges_scratch(const inherited_privileges_fields& f) noexcept
{
    const std::size_t n = (f.removed ? f.removed->size() : 0) + (f.added ? f.added->size() : 0);
    return 33 + 25 * n;
}

encoded_request encode_inherited_privileges_request(const inherited_privileges_fields& f)
{
    return encode_message<gather_list>(101, 0, inherited_privileges_scratch(f), 6, kind_entry_write, [&f](auto& w) {
        serialization::write_string(w, f.entry_name);
        write_access_entries(w, f.removed);
        write_access_entries(w, f.added);
    });
}

encoded_request encode_get_grants_request(std::string_view entry_name)
{
    return serialize_request_body<17>({entry_name});
}

} // namespace zdr::client
